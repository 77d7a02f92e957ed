// Row geometry for a windowed list: every row's offset is a prefix sum over the row heights,
// computed once per row array, so any row is found by index or offset without the DOM.
import type { ListRow } from "./rows";

export const ROW_HEIGHT = 38;
export const HEADING_HEIGHT = 34;
export const OVERSCAN = 10;

export interface Geometry {
  // offsets[i] is the top of row i; offsets[rows.length] the total height.
  offsets: Float64Array;
}

export function geometry(rows: readonly ListRow[]): Geometry {
  const offsets = new Float64Array(rows.length + 1);
  for (let i = 0; i < rows.length; i++) {
    offsets[i + 1] = offsets[i]! + (rows[i]!.kind === "heading" ? HEADING_HEIGHT : ROW_HEIGHT);
  }
  return { offsets };
}

export const total_height = (g: Geometry) => g.offsets[g.offsets.length - 1]!;
export const row_top = (g: Geometry, i: number) => g.offsets[i]!;
export const row_bottom = (g: Geometry, i: number) => g.offsets[i + 1]!;

// The index of the row under offset y (clamped to the rows).
export function row_at(g: Geometry, y: number): number {
  const n = g.offsets.length - 1;
  if (n <= 0) return 0;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (g.offsets[mid]! <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The rows to render for a viewport: those in view and OVERSCAN either side, as [first, end).
export function visible_range(g: Geometry, scrollTop: number, height: number): [number, number] {
  const n = g.offsets.length - 1;
  if (n === 0) return [0, 0];
  const first = row_at(g, scrollTop);
  const last = row_at(g, scrollTop + Math.max(0, height - 1));
  return [Math.max(0, first - OVERSCAN), Math.min(n, last + 1 + OVERSCAN)];
}

// The scroll offset that shows row i in the middle of the viewport.
export function centre_offset(g: Geometry, i: number, height: number): number {
  const mid = (row_top(g, i) + row_bottom(g, i)) / 2;
  return clamp_scroll(g, mid - height / 2, height);
}

// The smallest scroll that brings row i fully into view (nearest edge), or the current one.
export function reveal_offset(g: Geometry, i: number, scrollTop: number, height: number): number {
  const top = row_top(g, i);
  const bottom = row_bottom(g, i);
  if (top < scrollTop) return top;
  if (bottom > scrollTop + height) return clamp_scroll(g, bottom - height, height);
  return scrollTop;
}

export function clamp_scroll(g: Geometry, y: number, height: number): number {
  return Math.max(0, Math.min(y, total_height(g) - height));
}

// Where the playing row sits against the viewport: "up" when scrolled out above, "down" below,
// null when it shows (4 px of slack at either edge).
export function pill_side(g: Geometry, i: number, scrollTop: number, height: number): "up" | "down" | null {
  if (row_bottom(g, i) < scrollTop + 4) return "up";
  if (row_top(g, i) > scrollTop + height - 4) return "down";
  return null;
}
