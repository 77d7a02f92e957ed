import { describe, expect, it } from "vitest";
import type { Crate, Folder } from "../../../src/bridge/records";
import { picker_place, picker_rows, step_active } from "../../../src/sidebar/picker";

function crate(id: number, name: string, more: Partial<Crate> = {}): Crate {
  return {
    id,
    name,
    sourcePath: null,
    folderId: null,
    archived: false,
    sections: [],
    loose: [],
    timeline: [],
    ...more,
  };
}

const folders: Folder[] = [{ id: 10, name: "Club Nights" }];
const crates = [
  crate(1, "Friday · 2026-06-28"),
  crate(2, "Warm-up", { folderId: 10 }),
  crate(3, "Peak time", { folderId: 10 }),
  crate(4, "Old stuff", { archived: true }),
];

const shown = (text: string, target: number | null = null) =>
  picker_rows(crates, folders, target, text).map((r) =>
    r.kind === "crate" ? r.crate.id : `new:${r.name}`,
  );

describe("picker_rows", () => {
  it.each<[string, string, number | null, Array<number | string>]>([
    ["everything unarchived for no text", "", null, [1, 2, 3]],
    ["the A-target first", "", 3, [3, 1, 2]],
    ["an archived target is not put first", "", 4, [1, 2, 3]],
    ["a word of the folder's name", "club", null, [2, 3, "new:club"]],
    ["every word somewhere in name and folder", "PEAK nights", null, [3, "new:PEAK nights"]],
    ["the date part of a name", "06-28", null, [1, "new:06-28"]],
    ["an existing name in other capitals offers no new crate", "warm-UP", null, [2]],
    ["an archived crate's name still offers a new one", "old stuff", null, ["new:old stuff"]],
    ["spaces around the new name are dropped", "  Late  ", null, ["new:Late"]],
    ["regular-expression characters are plain text", "(.*", null, ["new:(.*"]],
  ])("%s", (_, text, target, want) => {
    expect(shown(text, target)).toEqual(want);
  });

  it("keeps the folder of each row", () => {
    const rows = picker_rows(crates, folders, null, "warm");
    expect(rows[0]).toMatchObject({ kind: "crate", folder: { name: "Club Nights" } });
  });
});

describe("step_active", () => {
  it.each([
    [0, -1, 4, 3],
    [3, 1, 4, 0],
    [1, 1, 4, 2],
    [0, 1, 0, 0],
  ])("from %d by %d over %d rows: %d", (active, delta, count, want) => {
    expect(step_active(active, delta, count)).toBe(want);
  });
});

describe("picker_place", () => {
  it.each<[string, { left: number; bottom: number } | null, number, number, object]>([
    ["beside the row", { left: 240, bottom: 300 }, 1440, 900, { left: 268, top: 304 }],
    ["a row that is not shown", null, 1440, 900, { left: 300, top: 200 }],
    ["kept inside a narrow window", { left: 1300, bottom: 800 }, 1440, 900, { left: 1140, top: 560 }],
  ])("%s", (_, row, w, h, want) => {
    expect(picker_place(row, w, h)).toEqual(want);
  });
});
