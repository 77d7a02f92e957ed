import { describe, expect, it } from "vitest";
import type { ListRow } from "../../../src/tracklist/rows";
import {
  OVERSCAN,
  centre_offset,
  geometry,
  pill_side,
  reveal_offset,
  row_at,
  total_height,
  visible_range,
} from "../../../src/tracklist/window";
import { track } from "./tracks";

// A heading, then n track rows: offsets 0, 34, 72, 110, ...
const rows = (n: number): ListRow[] => [
  { kind: "heading", name: "H", tracks: [] },
  ...Array.from({ length: n }, (_, i): ListRow => ({ kind: "track", track: track(i + 1), time: null })),
];

describe("row geometry", () => {
  const g = geometry(rows(50_000));
  it("sums the heights once", () => {
    expect(total_height(g)).toBe(34 + 50_000 * 38);
    expect(total_height(geometry([]))).toBe(0);
  });
  it.each([
    [0, 0],
    [33.9, 0],
    [34, 1],
    [71.9, 1],
    [72, 2],
    [34 + 38 * 40_000 + 1, 40_001],
    [1e12, 50_000],
    [-5, 0],
  ])("finds the row at offset %d", (y, i) => {
    expect(row_at(g, y)).toBe(i);
  });
  it("renders the rows in view and an overscan either side, wherever it scrolls", () => {
    for (const top of [0, 1_000, 760_000, total_height(g) - 600]) {
      const [first, end] = visible_range(g, top, 600);
      expect(end - first).toBeLessThanOrEqual(Math.ceil(600 / 34) + 1 + 2 * OVERSCAN);
      expect(first).toBeLessThanOrEqual(row_at(g, top));
      expect(end).toBeGreaterThan(row_at(g, top + 599));
    }
    expect(visible_range(geometry([]), 0, 600)).toEqual([0, 0]);
  });
  it("centres a row, and reveals one at the nearest edge", () => {
    expect(centre_offset(g, 40_001, 600)).toBe(34 + 38 * 40_000 + 19 - 300);
    expect(centre_offset(g, 1, 600)).toBe(0);
    expect(reveal_offset(g, 20, 0, 600)).toBe(34 + 38 * 20 - 600);
    expect(reveal_offset(g, 5, 0, 600)).toBe(0);
    expect(reveal_offset(g, 5, 1_000, 600)).toBe(34 + 38 * 4);
  });
  it("tells which edge the playing row left by", () => {
    expect(pill_side(g, 1, 0, 600)).toBeNull();
    expect(pill_side(g, 1, 72 - 4, 600)).toBeNull();
    expect(pill_side(g, 1, 72 - 3.5, 600)).toBe("up");
    expect(pill_side(g, 100, 0, 600)).toBe("down");
  });
});
