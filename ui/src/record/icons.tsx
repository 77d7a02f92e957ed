// The recording controls' drawings, in the page's icon frame.
import { Drawing } from "../controls";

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
