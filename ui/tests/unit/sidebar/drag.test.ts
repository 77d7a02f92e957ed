import { describe, expect, it } from "vitest";
import { DRAG_CRATE, DRAG_TRACK, dropped_id, type DragData } from "../../../src/sidebar/drag";

const data = (entries: Record<string, string>): DragData => ({
  types: Object.keys(entries),
  getData: (type) => entries[type] ?? "",
});

describe("dropped_id", () => {
  it.each<[string, Record<string, string>, number | null]>([
    ["a track id", { [DRAG_TRACK]: "12" }, 12],
    ["a crate's type", { [DRAG_CRATE]: "12" }, null],
    ["a dropped file", { Files: "" }, null],
    ["a link", { "text/uri-list": "file:///etc/passwd", "text/plain": "12" }, null],
    ["a negative id", { [DRAG_TRACK]: "-3" }, null],
    ["a fraction", { [DRAG_TRACK]: "1.5" }, null],
    ["an exponent", { [DRAG_TRACK]: "1e3" }, null],
    ["spaces", { [DRAG_TRACK]: " 4" }, null],
    ["empty text", { [DRAG_TRACK]: "" }, null],
    ["beyond safe integers", { [DRAG_TRACK]: "9999999999999999" }, null],
  ])("%s", (_, entries, want) => {
    expect(dropped_id(data(entries), DRAG_TRACK)).toBe(want);
  });
});
