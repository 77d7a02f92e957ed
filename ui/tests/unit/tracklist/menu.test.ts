import { describe, expect, it } from "vitest";
import type { TrackInfo } from "../../../src/bridge/records";
import type { MenuItem } from "../../../src/controls";
import { EMPTY_FILTER } from "../../../src/filter/filter";
import { rating_face, toggle_like } from "../../../src/filter/FilterBar";
import { columns, short_name } from "../../../src/tracklist/columns";
import { same_row, style_text, style_tooltip, type RowProps } from "../../../src/tracklist/Row";
import { row_menu, type ListCommands } from "../../../src/tracklist/TrackList";
import { crate, track } from "./tracks";

const texts = (items: MenuItem[]) => items.map((i) => ("head" in i ? `#${i.head}` : i.on ? `${i.label}*` : i.label));
const calls: string[] = [];
const commands: ListCommands = {
  select: () => undefined,
  activate: () => undefined,
  rate: () => undefined,
  set_member: (t, c, member) => calls.push(`member ${t.id} ${c.id} ${member}`),
  set_cleared: (t, cleared) => calls.push(`cleared ${t.id} ${cleared}`),
  set_flag: (t, reason) => calls.push(`flag ${t.id} ${reason}`),
};
const REASONS = ["check", "wrong bpm", "wrong key", "bad audio", "bad tags", "duplicate", "remove"];

describe("the row menu", () => {
  const friday = crate(1, { name: "Friday · 2026-06-28", loose: [1] });
  const peak = crate(2, { name: "Peak", sections: [{ id: 1, name: "A", trackIds: [3] }] });
  it.each<[string, TrackInfo, string[]]>([
    ["a crate member", track(1), ["#IN CRATES", "Friday*", "Peak", "#", "#FLAG AS", ...REASONS]],
    ["a loose inbox track", track(2), ["#IN CRATES", "Friday", "Peak", "#", "Clear from Inbox", "#", "#FLAG AS", ...REASONS]],
    [
      "a cleared, flagged track",
      track(4, { cleared: true, flag: "duplicate" }),
      ["#IN CRATES", "Friday", "Peak", "#", "Back to Inbox", "#", "Clear flag", "#", "#FLAG AS", ...REASONS.map((r) => (r === "duplicate" ? `${r}*` : r))],
    ],
  ])("for %s", (_, t, want) => {
    expect(texts(row_menu(t, [friday, peak], commands))).toEqual(want);
  });
  it("lists no crates when there are none, and acts on its items", () => {
    const t = track(2, { flag: "check" });
    const items = row_menu(t, [], commands);
    expect(texts(items).slice(0, 4)).toEqual(["#", "Clear from Inbox", "#", "Clear flag"]);
    calls.length = 0;
    for (const item of row_menu(t, [peak], commands)) if (!("head" in item) && item.label !== "check") item.run();
    expect(calls).toEqual([
      "member 2 2 true",
      "cleared 2 true",
      "flag 2 null",
      ...REASONS.filter((r) => r !== "check").map((r) => `flag 2 ${r}`),
    ]);
  });
});

describe("row texts and columns", () => {
  it.each<[Partial<TrackInfo>, string, string]>([
    [{ styles: ["deep house", "minimal", "techno"], genre: "House" }, "deep house · minimal", "deep house, minimal, techno\nFile tag: House"],
    [{ styles: [], genre: "House" }, "House", "File tag: House"],
    [{ styles: [], genre: null }, "", ""],
  ])("style of %j", (fields, text, tooltip) => {
    expect(style_text(track(1, fields))).toBe(text);
    expect(style_tooltip(track(1, fields))).toBe(tooltip);
  });
  it("lays out the columns that show", () => {
    expect(columns([], null, false).template).toBe("10px minmax(0, 1fr) minmax(0, 0.8fr) 160px 48px 40px 58px 54px");
    expect([...columns(["artist", "rating"], "TIME", true).shown]).toEqual(["light", "time", "title", "style", "bpm", "key", "length", "bag"]);
    expect(short_name("Friday · 2026-06-28")).toBe("Friday");
    expect(short_name("Peak")).toBe("Peak");
  });
  it("draws a row again only when what it shows changed", () => {
    const props = (fields: Partial<RowProps> = {}, t: Partial<TrackInfo> = {}): RowProps => ({
      index: 3, top: 114, track: track(7, { tags: ["dark"], ...t }), time: "", first: true,
      cols: shared, selected: false, deck: false, playing: false, heard: false, member: false, target: "", actions: noop, ...fields,
    });
    const shared = columns([], null, false);
    const noop = {} as RowProps["actions"];
    expect(same_row(props(), props())).toBe(true);
    expect(same_row(props(), props({}, { rating: 3 }))).toBe(false);
    expect(same_row(props(), props({}, { tags: ["deep"] }))).toBe(false);
    expect(same_row(props(), props({ selected: true }))).toBe(false);
    expect(same_row(props(), props({ top: 152 }))).toBe(false);
  });
});

describe("filter bar rules", () => {
  it.each([
    ["5", "●●●●●"],
    ["3", "●●●+"],
    ["unrated", "Unrated"],
  ])("the rating chip reads %j as %j", (rating, face) => {
    expect(rating_face(rating)).toBe(face);
  });
  it("toggles the like modes into one filter on the anchor", () => {
    const f = (like: (typeof EMPTY_FILTER)["like"]) => ({ ...EMPTY_FILTER, like });
    expect(toggle_like(f(null), "sound", 4)).toEqual({ mode: "sound", id: 4 });
    expect(toggle_like(f({ mode: "sound", id: 4 }), "mix", 4)).toEqual({ mode: "both", id: 4 });
    expect(toggle_like(f({ mode: "both", id: 4 }), "sound", 4)).toEqual({ mode: "mix", id: 4 });
    expect(toggle_like(f({ mode: "mix", id: 4 }), "mix", 4)).toBeNull();
  });
});
