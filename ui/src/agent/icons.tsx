// The composer's two glyphs, drawn like the page's other icons.
const SHAPES = {
  send: <path d="M8 13V3.5M3.8 7.5L8 3.3l4.2 4.2" />,
  stop: <rect x="4" y="4" width="8" height="8" rx="1.5" fill="currentColor" />,
};

export function ChatIcon({ name }: { name: keyof typeof SHAPES }) {
  return (
    <svg
      className="icon"
      width="13"
      height="13"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {SHAPES[name]}
    </svg>
  );
}
