// The appearance choices' drawings, in the page's icon frame.
import { Drawing } from "../controls";

export type Appearance = "auto" | "light" | "dark";

export function AppearanceIcon({ mode }: { mode: Appearance }) {
  return (
    <Drawing>
      {mode === "auto" && (
        <>
          <circle cx="8" cy="8" r="5.5" />
          <path d="M8 2.5a5.5 5.5 0 0 1 0 11z" fill="currentColor" />
        </>
      )}
      {mode === "light" && (
        <>
          <circle cx="8" cy="8" r="2.8" />
          <path d="M8 1.5v1.5M8 13v1.5M1.5 8H3M13 8h1.5M3.4 3.4l1 1M11.6 11.6l1 1M3.4 12.6l1-1M11.6 4.4l1-1" />
        </>
      )}
      {mode === "dark" && <path d="M13 9.5A5.5 5.5 0 0 1 6.5 3a5.5 5.5 0 1 0 6.5 6.5z" />}
    </Drawing>
  );
}
