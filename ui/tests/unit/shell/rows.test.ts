import { describe, expect, it } from "vitest";
import { same_rows } from "../../../src/shell/rows";
import type { ListRow } from "../../../src/shell/state";
import { track } from "./library";

describe("same_rows", () => {
  const [a, b, c] = [1, 2, 3].map((id) => track(id));
  const row = (t: typeof a, time: number | null = null): ListRow => ({ kind: "track", track: t!, time });
  const heading = (name: string, tracks: (typeof a)[]): ListRow => ({ kind: "heading", name, tracks: tracks as NonNullable<typeof a>[] });
  const rows: ListRow[] = [heading("Peak", [a, b]), row(a), row(b, 60), row(c)];

  it.each<[string, ListRow[], boolean]>([
    ["new row objects for the same records", [heading("Peak", [a, b]), row(a), row(b, 60), row(c)], true],
    ["one row fewer", rows.slice(0, 3), false],
    ["another record of a track", [...rows.slice(0, 3), row({ ...c! })], false],
    ["another order", [rows[0]!, rows[2]!, rows[1]!, rows[3]!], false],
    ["another time", [...rows.slice(0, 2), row(b, 61), row(c)], false],
    ["another heading name", [heading("Warmup", [a, b]), ...rows.slice(1)], false],
    ["other heading tracks", [heading("Peak", [a, c]), ...rows.slice(1)], false],
    ["a heading in a track's place", [heading("Peak", [a, b]), heading("Peak", [a, b]), row(b, 60), row(c)], false],
    ["a track in a heading's place", [row(a), row(a), row(b, 60), row(c)], false],
  ])("%s: %s", (_, other, same) => {
    expect(same_rows(rows, other)).toBe(same);
    expect(same_rows(other, rows)).toBe(same);
  });
});
