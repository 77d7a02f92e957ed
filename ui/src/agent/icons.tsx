// The composer's two glyphs, in the page's icon frame.
import { Drawing } from "../controls";

const SHAPES = {
  send: <path d="M8 13V3.5M3.8 7.5L8 3.3l4.2 4.2" />,
  stop: <rect x="4" y="4" width="8" height="8" rx="1.5" fill="currentColor" />,
};

export function ChatIcon({ name }: { name: keyof typeof SHAPES }) {
  return <Drawing strokeWidth={1.6}>{SHAPES[name]}</Drawing>;
}
