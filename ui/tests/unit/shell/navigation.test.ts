import { describe, expect, it } from "vitest";
import { place } from "../../../src/mix/mix";
import { page_command, global_command, sheet_open, type KeyContext, type KeyPress } from "../../../src/shell/keyboard";
import {
  advance_point,
  arrow_seek,
  back_action,
  crossed,
  first_cue,
  step_target,
  type StepContext,
} from "../../../src/shell/navigation";
import { current_entry, recording_step_target, type TracklistEntry } from "../../../src/shell/recording";
import type { TrackRow } from "../../../src/shell/state";
import { track } from "./library";

const t = [1, 2, 3, 4].map((id) => track(id, { bpm: 120, duration: 300 }));
const rows: TrackRow[] = t.map((x) => ({ kind: "track", track: x, time: null }));
const byId = new Map(t.map((x) => [x.id, x]));

describe("recording entries", () => {
  const entries: TracklistEntry[] = [
    { track: t[0]!, time: 0, until: 300 },
    { track: t[1]!, time: 280, until: 600 },
    { track: t[2]!, time: 700, until: 900 },
  ];

  it.each<[number, number]>([
    [0, 0],
    [279.6, 1],
    [279.4, 0],
    // 20 s after the last entry's end it is still current, 31 s after there is none.
    [920, 2],
    [931, -1],
    [640, -1],
  ])("current entry at %d s is %d", (position, i) => {
    expect(current_entry(entries, position)).toBe(i);
  });

  it.each<[number, 1 | -1, number | null]>([
    [100, 1, 280],
    [800, 1, null],
    // Back: the entry's own start when more than 3 s in, else the entry before.
    [290, -1, 280],
    [282, -1, 0],
    [2, -1, 0],
    // Between entries (none current), the last one started counts.
    [650, -1, 280],
    [650, 1, 700],
  ])("step from %d s by %d goes to %j", (position, direction, target) => {
    expect(recording_step_target(entries, position, direction)).toBe(target);
  });
});

describe("step_target", () => {
  const ctx = (fields: Partial<StepContext>): StepContext => ({
    recording: null,
    position: 0,
    timeline: null,
    current: null,
    rows,
    ...fields,
  });
  const target = (c: StepContext, d: 1 | -1) => {
    const x = step_target(c, d);
    return x === null ? null : x.kind === "seek" ? ["seek", x.time] : [x.track.id, x.start, x.row];
  };

  it.each<[string, Partial<StepContext>, 1 | -1, unknown]>([
    ["the next row", { current: t[1]! }, 1, [3, null, 2]],
    ["the previous row", { current: t[1]! }, -1, [1, null, 0]],
    ["nothing after the last row", { current: t[3]! }, 1, null],
    ["nothing before the first", { current: t[0]! }, -1, null],
    ["the first row from a track not in the list", { current: track(9) }, 1, [1, null, 0]],
    ["the first row without a track", {}, -1, [1, null, 0]],
    ["nothing in an empty list", { rows: [] }, 1, null],
  ])("%s", (_, fields, direction, expected) => {
    expect(target(ctx(fields), direction)).toEqual(expected);
  });

  it("follows the timeline's clips, starting each at half its mix", () => {
    const timeline = place(
      [
        { trackId: 3, mixBars: null },
        { trackId: 1, mixBars: 16 },
      ],
      byId,
    );
    // 16 bars at 120 BPM: a 32 s mix.
    expect(target(ctx({ timeline, current: t[2]! }), 1)).toEqual([1, 16, 0]);
    expect(target(ctx({ timeline, current: t[0]! }), 1)).toBeNull();
    // A track not on the timeline steps through the list.
    expect(target(ctx({ timeline, current: t[1]! }), 1)).toEqual([3, null, 2]);
  });

  it("seeks within a recording on deck", () => {
    const recording = [{ track: t[0]!, time: 10, until: 200 }];
    expect(target(ctx({ recording, position: 50 }), -1)).toEqual(["seek", 10]);
    expect(target(ctx({ recording, position: 50 }), 1)).toBeNull();
  });
});

describe("back_action", () => {
  it.each<[boolean, number, string]>([
    [false, 2.5, "step"],
    [false, 3, "step"],
    [false, 3.5, "seek"],
    // A recording's own step knows where its entries start.
    [true, 600, "step"],
  ])("recording %j at %d s: %s", (recording, position, kind) => {
    expect(back_action(recording, position).kind).toBe(kind);
  });
});

describe("arrow_seek", () => {
  const base = { position: 100, duration: 300, recording: null, track: t[0]!, timeline: null };

  it.each<[string, 1 | -1, boolean, number]>([
    ["16 bars on", 1, false, 132],
    ["4 bars back", -1, true, 92],
  ])("%s", (_, direction, shift, time) => {
    expect(arrow_seek(direction, shift, base)).toEqual({ kind: "seek", time });
  });

  it("stops at 0", () => {
    expect(arrow_seek(-1, false, { ...base, position: 10 })).toEqual({ kind: "seek", time: 0 });
  });

  it("clamps a recording's seek to its length, at the entry's tempo", () => {
    const recording = [{ track: track(7, { bpm: 128 }), time: 0, until: 1000 }];
    expect(arrow_seek(1, false, { ...base, position: 280, recording })).toEqual({ kind: "seek", time: 300 });
    expect(arrow_seek(1, true, { ...base, position: 20, recording })).toEqual({ kind: "seek", time: 27.5 });
  });

  it("crosses into the next clip of a shown timeline", () => {
    const timeline = place(
      [
        { trackId: 1, mixBars: null },
        { trackId: 2, mixBars: 16 },
      ],
      byId,
    );
    // Clip 2 starts at 268 and is heard from 284; 270 + 32 = 302 falls in it.
    expect(arrow_seek(1, false, { ...base, position: 270, timeline })).toEqual({
      kind: "load",
      track: t[1],
      start: 34,
    });
    expect(arrow_seek(1, false, { ...base, position: 200, timeline })).toEqual({ kind: "seek", time: 232 });
  });
});

describe("timeline advance", () => {
  const timeline = place(
    [
      { trackId: 1, mixBars: null },
      { trackId: 2, mixBars: 16 },
    ],
    byId,
  );

  it("comes half the next mix before the end", () => {
    expect(advance_point(timeline, 1)).toBe(284);
    expect(advance_point(timeline, 2)).toBeNull();
    expect(advance_point(timeline, 9)).toBeNull();
  });

  it.each<[number, number, boolean]>([
    [283.95, 284, true],
    [284, 284.05, false],
    [283.9, 283.95, false],
    // A seek across it is no crossing.
    [250, 290, false],
  ])("from %d to %d: %j", (a, b, expected) => {
    expect(crossed(a, b, 284)).toBe(expected);
  });
});

describe("first_cue", () => {
  it.each<[(number | null)[] | null, number | null]>([
    [[null, 12, 4, null], 12],
    [[null, null, null, null], null],
    [null, null],
  ])("%j", (cues, first) => {
    expect(first_cue(cues as never)).toBe(first);
  });
});

describe("the keyboard map", () => {
  const ctx: KeyContext = {
    sheetOpen: false,
    trackRows: 4,
    selected: true,
    view: "crate",
    setOpen: true,
    deckRecordingOpen: false,
    recordingOnDeck: false,
    loaded: true,
    cueTrack: true,
  };
  const press = (key: string, fields: Partial<KeyPress> = {}): KeyPress => ({
    key,
    code: fields.code ?? "",
    meta: false,
    ctrl: false,
    shift: false,
    alt: false,
    inField: false,
    ...fields,
  });

  it.each<[string, KeyPress, Partial<KeyContext>, unknown]>([
    ["⌘→", press("ArrowRight", { meta: true }), {}, { do: "step", direction: 1 }],
    ["Ctrl← as ⌘←", press("ArrowLeft", { ctrl: true }), {}, { do: "back" }],
    ["other ⌘ keys", press("a", { meta: true, code: "KeyA" }), {}, null],
    ["⌘→ with a sheet open", press("ArrowRight", { meta: true }), { sheetOpen: true }, null],
    ["Space with a sheet open", press(" ", { code: "Space" }), { sheetOpen: true }, null],
    ["j with a sheet open", press("j"), { sheetOpen: true }, null],
    ["F with a sheet open", press("f", { code: "KeyF" }), { sheetOpen: true }, null],
    ["1 with a sheet open", press("1", { code: "Digit1" }), { sheetOpen: true }, null],
    ["Backspace with a sheet open", press("Backspace"), { sheetOpen: true }, null],
    ["j", press("j"), {}, { do: "move", by: 1 }],
    ["↑", press("ArrowUp"), {}, { do: "move", by: -1 }],
    ["j in an empty list", press("j"), { trackRows: 0 }, null],
    ["a key typed in a field", press("j", { inField: true }), {}, null],
    ["Space", press(" ", { code: "Space" }), { selected: false }, { do: "space" }],
    ["Enter without a selection", press("Enter"), { selected: false }, null],
    ["→ on a loaded track", press("ArrowRight"), {}, { do: "arrow", direction: 1, shift: false }],
    ["⇧← on a recording", press("ArrowLeft", { shift: true }), { loaded: false, recordingOnDeck: true }, { do: "arrow", direction: -1, shift: true }],
    ["← with nothing loaded", press("ArrowLeft"), { loaded: false }, null],
    ["=", press("="), {}, { do: "zoom", factor: 1.25 }],
    ["-", press("-"), {}, { do: "zoom", factor: 0.8 }],
    ["A by position", press("q", { code: "KeyA" }), {}, { do: "add", pick: false }],
    ["⇧A", press("A", { code: "KeyA", shift: true }), {}, { do: "add", pick: true }],
    ["Backspace in a crate", press("Backspace"), {}, { do: "remove" }],
    ["Delete in the Inbox", press("Delete"), { view: "inbox" }, { do: "remove" }],
    ["Backspace in a saved set", press("Backspace"), { view: "saved" }, null],
    ["Backspace in all tracks", press("Backspace"), { view: "all" }, null],
    ["T", press("t", { code: "KeyT" }), {}, { do: "timeline" }],
    ["⇧T", press("T", { code: "KeyT", shift: true }), {}, { do: "append-clip" }],
    ["T without a crate or set", press("t", { code: "KeyT" }), { setOpen: false }, null],
    ["F", press("f", { code: "KeyF" }), {}, { do: "flag" }],
    ["n", press("n"), {}, { do: "notes" }],
    ["1", press("1", { code: "Digit1" }), {}, { do: "cue", slot: 1, action: "press" }],
    ["⇧2 (typed as @)", press("@", { code: "Digit2", shift: true }), {}, { do: "cue", slot: 2, action: "move" }],
    ["⌥4", press("¢", { code: "Digit4", alt: true }), {}, { do: "cue", slot: 4, action: "delete" }],
    ["5", press("5", { code: "Digit5" }), {}, null],
    ["1 without a track", press("1", { code: "Digit1" }), { cueTrack: false }, null],
  ])("%s", (_, k, fields, expected) => {
    expect(page_command(k, { ...ctx, ...fields })).toEqual(expected);
  });

  it.each<[string, KeyPress, unknown]>([
    ["⌘\\ in a field", press("\\", { meta: true, code: "Backslash", inField: true }), { do: "sidebar" }],
    ["Ctrl+E", press("e", { ctrl: true, code: "KeyE" }), { do: "export" }],
    ["⌘N in a field", press("n", { meta: true, code: "KeyN", inField: true }), { do: "new-crate" }],
    ["N alone", press("n", { code: "KeyN" }), null],
  ])("everywhere: %s", (_, k, expected) => {
    expect(global_command(k)).toEqual(expected);
  });

  it.each<[string, Parameters<typeof sheet_open>[0], boolean]>([
    ["none", { settings: false, record: false, export: null }, false],
    ["settings", { settings: true, record: false, export: null }, true],
    ["record", { settings: false, record: true, export: null }, true],
    ["export", { settings: false, record: false, export: { crates: [], sets: [] } as never }, true],
  ])("a sheet open quiets the map: %s", (_, sheets, open) => {
    expect(sheet_open(sheets)).toBe(open);
  });
});
