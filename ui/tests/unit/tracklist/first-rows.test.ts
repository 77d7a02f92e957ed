import { describe, expect, it } from "vitest";
import { assign_slots, first_row_index } from "../../../src/tracklist/TrackList";
import type { ListRow } from "../../../src/tracklist/rows";
import { track } from "./tracks";

const rows = (ids: (number | string)[]): ListRow[] =>
  ids.map((id) =>
    typeof id === "string" ? { kind: "heading", name: id, tracks: [] } : { kind: "track", track: track(id), time: null },
  );

describe("first_row_index", () => {
  // Small ids go through the typed array, far-apart and odd ones through the map; both must agree.
  it.each<[string, (number | string)[], [number, number | undefined][]]>([
    ["no rows", [], [[1, undefined]]],
    ["plain ids", [3, 1, 2], [[3, 0], [1, 1], [2, 2], [4, undefined], [0, undefined]]],
    ["a track twice, under headings", ["A", 5, 6, "B", 6, 5], [[5, 1], [6, 2], [7, undefined]]],
    ["ids far beyond the row count", [9_000_000, 2, 9_000_000], [[9_000_000, 0], [2, 1], [3, undefined]]],
    ["an id that is not a whole number", [1.5, 2, 1.5], [[1.5, 0], [2, 1], [1, undefined]]],
    ["a negative id", [-1, 0, -1], [[-1, 0], [0, 1], [1, undefined]]],
  ])("%s", (_, ids, expected) => {
    const index = first_row_index(rows(ids));
    for (const [id, at] of expected) expect([id, index.get(id)]).toEqual([id, at]);
  });
});

describe("assign_slots", () => {
  const step = (previous: Map<number, number>, from: number, to: number, extra: number[] = []) => {
    const shown = [...Array.from({ length: to - from }, (_, k) => from + k), ...extra];
    return assign_slots(previous, shown);
  };
  const slots = (m: Map<number, number>) => [...m.values()].sort((a, b) => a - b);

  it("hands the slots of rows scrolled out to rows scrolled in, keeping those that stay", () => {
    const a = step(new Map(), 0, 10);
    expect(slots(a)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    const b = step(a, 4, 14);
    for (let i = 4; i < 10; i++) expect(b.get(i)).toBe(a.get(i));
    expect(slots(b)).toEqual(slots(a));
    // A whole page on: every slot handed on, none made.
    const c = step(b, 40, 50);
    expect(slots(c)).toEqual(slots(a));
    expect(step(c, 40, 50)).toEqual(c);
  });

  it("gives distinct slots when the range grows, shrinks and keeps a dragged row outside it", () => {
    let m = step(new Map(), 0, 10);
    for (const [from, to, extra] of [
      [95, 100, []],
      [80, 100, []],
      [30, 40, [85]],
      [0, 12, [85]],
      [1, 13, []],
    ] as [number, number, number[]][]) {
      const before = m;
      m = step(m, from, to, extra);
      const values = [...m.values()];
      expect(new Set(values).size).toBe(values.length);
      expect(Math.max(...values)).toBeLessThan(Math.max(values.length, before.size));
      for (const i of extra) if (before.has(i)) expect(m.get(i)).toBe(before.get(i));
    }
  });
});
