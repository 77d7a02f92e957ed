// The light and dark look: the root element's data-theme attribute, and the window event
// "lumbra-theme" whenever it changes, for the canvases that draw with the theme's colours.
import type { ThemeMode } from "../prefs/prefs";

export const THEME_EVENT = "lumbra-theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export type Theme = "light" | "dark";

function dark_query(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

export function effective_theme(mode: ThemeMode): Theme {
  if (mode !== "auto") return mode;
  return dark_query()?.matches ? "dark" : "light";
}

// Sets data-theme and tells the page, only when the effective theme differs from the one shown.
export function apply_theme(mode: ThemeMode): void {
  const theme = effective_theme(mode);
  const root = document.documentElement;
  if (root.getAttribute("data-theme") === theme) return;
  root.setAttribute("data-theme", theme);
  window.dispatchEvent(new Event(THEME_EVENT));
}

// Applies the mode and, for "auto", keeps following the system appearance until the returned
// function is called (when the mode changes or its holder goes away).
export function follow_theme(mode: ThemeMode): () => void {
  apply_theme(mode);
  const query = mode === "auto" ? dark_query() : null;
  if (query === null) return () => {};
  const changed = () => apply_theme("auto");
  query.addEventListener("change", changed);
  return () => query.removeEventListener("change", changed);
}
