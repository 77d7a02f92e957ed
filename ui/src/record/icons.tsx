// The recording controls' drawings, 13 px line drawings like the page's other icons.
import type { ReactNode } from "react";

function Drawing({ children }: { children: ReactNode }) {
  return (
    <svg
      className="icon"
      width="13"
      height="13"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export function SpeakerIcon() {
  return (
    <Drawing>
      <path d="M2.5 6h2.5l3.5-3v10L5 10H2.5z" />
      <path d="M11 5.5a3.5 3.5 0 0 1 0 5M12.8 3.5a6.3 6.3 0 0 1 0 9" />
    </Drawing>
  );
}

export function MicrophoneIcon() {
  return (
    <Drawing>
      <rect x="6" y="1.8" width="4" height="7.7" rx="2" />
      <path d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.2M5.8 14.2h4.4" />
    </Drawing>
  );
}

// The record key's dot.
export function DotIcon() {
  return (
    <Drawing>
      <circle className="rec-dot" cx="8" cy="8" r="4.2" fill="currentColor" stroke="none" />
    </Drawing>
  );
}
