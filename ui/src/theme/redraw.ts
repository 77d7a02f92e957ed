// How every canvas follows the theme: it redraws on "lumbra-theme", reading its colours from the
// custom properties as its own element sees them.
import { useEffect } from "react";
import { THEME_EVENT } from "./theme";

// A custom property of the element's computed style, trimmed ("" when unset).
export function css_var(element: Element, name: string): string {
  return getComputedStyle(element).getPropertyValue(name).trim();
}

// Calls `draw` on every theme change until the returned function is called.
export function redraw_on_theme(draw: () => void): () => void {
  window.addEventListener(THEME_EVENT, draw);
  return () => window.removeEventListener(THEME_EVENT, draw);
}

// The same for a component: the latest `draw` runs on every theme change while it is mounted.
export function useThemeRedraw(draw: () => void): void {
  useEffect(() => redraw_on_theme(draw), [draw]);
}
