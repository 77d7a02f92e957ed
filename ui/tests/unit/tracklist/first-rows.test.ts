import { describe, expect, it } from "vitest";
import { first_row_index } from "../../../src/tracklist/TrackList";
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
