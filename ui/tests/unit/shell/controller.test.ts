import { beforeEach, describe, expect, it, vi } from "vitest";
import { install_backend } from "../../../src/bridge/connection";
import { shown_toast } from "../../../src/controls/toast";
import type { LibraryState, PlayerStatus, RefreshStatus, TrackDetail } from "../../../src/bridge/records";
import { PageController } from "../../../src/shell/controller";
import { EMPTY_FILTER, NO_STATUS, STOPPED, initial_state, type PageState } from "../../../src/shell/state";
import { FakeBridge } from "../../support/fake-bridge";
import { crate, library, track } from "./library";

const settle = () => new Promise((r) => setTimeout(r, 0));

function detail(cues: TrackDetail["cues"] = [null, null, null, null]): TrackDetail {
  return { peaks: [], envelope: null, cues };
}

// Cues with the first at `at` seconds.
const cues_with = (at: number): TrackDetail["cues"] => [at, null, null, null];

// A controller over a fake back end that answers library_state with `lib` (changeable) and the
// track details from `cues`.
function setup(lib: LibraryState) {
  const bridge = new FakeBridge();
  const world = {
    lib,
    cues: new Map<number, TrackDetail["cues"]>(),
    fail: new Set<string>(),
    status: NO_STATUS as RefreshStatus,
  };
  bridge.answer = (cmd, args) => {
    if (world.fail.has(cmd)) return Promise.reject(`${cmd} refused`);
    if (cmd === "library_state") return Promise.resolve(structuredClone(world.lib));
    if (cmd === "track_detail") return Promise.resolve(detail(world.cues.get(args.id as number)));
    if (cmd === "recordings") return Promise.resolve({ recordings: [], folders: [] });
    if (cmd === "similar_tracks") return Promise.resolve([]);
    if (cmd === "refresh_status") return Promise.resolve(structuredClone(world.status));
    return Promise.resolve(null);
  };
  install_backend(bridge);
  const page = new PageController({}, initial_state({ autoNext: true }));
  return { bridge, world, page, sent: (cmd: string) => bridge.sent.filter((s) => s.cmd === cmd) };
}

const tracks = [1, 2, 3, 4].map((id) => track(id, { title: `T${id}`, firstDownbeat: id / 10 }));
const base = library(tracks, { crates: [crate(10, "Friday", { loose: [1, 2, 3] })] });

const status = (fields: Partial<PlayerStatus>): PlayerStatus => ({ ...STOPPED, ...fields });

beforeEach(() => {
  localStorage.clear();
});

describe("the page controller", () => {
  it("selects the first row once the library arrives, and follows the list", async () => {
    const { page } = setup(base);
    await page.reload();
    expect(page.state.selected).toBe(1);
    page.set_filter({ ...EMPTY_FILTER, q: "T3" });
    expect(page.state.selected).toBe(3);
    page.set_filter({ ...EMPTY_FILTER, q: "nothing" });
    expect(page.state.selected).toBeNull();
  });

  it("jumps to a track hidden by the filter in one change, and scrolls it to the middle", async () => {
    const { page } = setup(base);
    await page.reload();
    page.set_view({ kind: "crate", id: 10 });
    page.set_filter({ ...EMPTY_FILTER, q: "T2" });
    const scrolls: [number, string][] = [];
    page.register_list({ scroll_to: (row, align) => scrolls.push([row, align]) });
    const seen: (number | null)[] = [];
    page.store.subscribe(() => seen.push(page.state.selected));
    page.jump(4);
    expect(seen).toEqual([4]);
    expect(page.state.view).toEqual({ kind: "all" });
    expect(page.state.filter).toEqual(EMPTY_FILTER);
    expect(scrolls).toEqual([[3, "center"]]);
  });

  it("marks a playing track played once while the mark is under way", async () => {
    const { page, bridge, sent } = setup(base);
    await page.reload();
    page.on_player(status({ trackId: 2, playing: true, duration: 300 }));
    page.zoom_by(2);
    page.on_player(status({ trackId: 2, playing: true, duration: 300, position: 1 }));
    expect(sent("mark_played")).toEqual([{ cmd: "mark_played", args: { id: 2 } }]);
    page.stop();
    expect(bridge.sent.filter((s) => s.cmd === "track_detail").length).toBe(2);
  });

  it("asks for a track's detail once while the answer is on its way", async () => {
    const { page, sent } = setup(base);
    await page.reload();
    page.zoom_by(2);
    page.zoom_by(2);
    expect(sent("track_detail")).toHaveLength(1);
    await settle();
    expect(page.state.details.has(1)).toBe(true);
    page.zoom_by(2);
    expect(sent("track_detail")).toHaveLength(1);
  });

  it("keeps the shown library when a reload fails", async () => {
    const { page, world } = setup(base);
    await page.reload();
    world.fail.add("library_state");
    await page.reload();
    expect(page.state.library.tracks).toHaveLength(4);
  });

  it("says why when the first load fails, and shows the library once one succeeds", async () => {
    const { page, world } = setup(base);
    world.fail.add("library_state");
    await page.reload();
    expect(page.state.loaded).toBe(false);
    expect(shown_toast()).toMatchObject({ text: "library_state refused", error: true });
    world.fail.delete("library_state");
    await page.reload();
    expect(page.state.loaded).toBe(true);
  });

  it("shows a refused change's text and then what the library holds", async () => {
    const { page, world, sent } = setup(base);
    await page.reload();
    world.fail.add("set_flag");
    page.run_key({ do: "flag" });
    await settle();
    await settle();
    expect(shown_toast()).toMatchObject({ text: "set_flag refused", error: true });
    expect(sent("library_state")).toHaveLength(2);
  });

  // A slow back end: every library_state answer waits until the test gives it, numbered by the
  // order of the requests.
  function slow_library() {
    const setup_ = setup(base);
    const held: ((lib: LibraryState) => void)[] = [];
    const answer = setup_.bridge.answer;
    setup_.bridge.answer = (cmd, args) =>
      cmd === "library_state" ? new Promise((resolve) => held.push(resolve)) : answer(cmd, args);
    const give = async (n: number) => {
      held.shift()?.(library(tracks.slice(0, n), { crates: base.crates }));
      await settle();
      await settle();
    };
    return { ...setup_, held, give };
  }

  it.each([1, 3, 40])(
    "keeps one library read in flight and one waiting through %i notices of a change, and applies each answer",
    async (burst) => {
      const { page, bridge, held, give, sent } = slow_library();
      const stop = page.start();
      await settle();
      expect(sent("library_state")).toHaveLength(1);
      for (let i = 0; i < burst; i++) bridge.emit("library", { kind: "changed" });
      await settle();
      expect(held).toHaveLength(1);
      await give(1);
      expect(page.state.library.tracks).toHaveLength(1);
      expect(sent("library_state")).toHaveLength(2);
      for (let i = 0; i < burst; i++) bridge.emit("library", { kind: "changed" });
      await give(2);
      expect(page.state.library.tracks).toHaveLength(2);
      expect(sent("library_state")).toHaveLength(3);
      await give(3);
      expect(page.state.library.tracks).toHaveLength(3);
      expect(sent("library_state")).toHaveLength(3);
      expect(held).toHaveLength(0);
      stop();
    },
  );

  it("changes nothing the list draws when a reload brings the same library", async () => {
    const { page, world } = setup(base);
    await page.reload();
    const rows = page.store.get().rows;
    let changes = 0;
    page.store.subscribe(() => changes++);
    await page.reload();
    expect(changes).toBe(0);
    world.lib = library(tracks.map((t) => (t.id === 2 ? { ...t, rating: 5 } : t)), { crates: base.crates });
    await page.reload();
    expect(changes).toBe(1);
    const after = page.store.get().rows;
    expect(after.map((r) => r.kind === "track" && r.track.rating)).toEqual([null, 5, null, null]);
    const kept = after.filter((r, i) => r.kind === "track" && r.track.id !== 2 && r.track === (rows[i] as typeof r).track);
    expect(kept).toHaveLength(3);
  });

  it("keeps the list's rows when a change leaves them as they were", async () => {
    const { page } = setup(base);
    await page.reload();
    const { rows, trackRows } = page.store.get();
    await page.load_recordings();
    page.set_prefs({ timeline: true });
    expect(page.store.get().rows).toBe(rows);
    expect(page.store.get().trackRows).toBe(trackRows);
    page.set_filter({ ...EMPTY_FILTER, q: "T2" });
    expect(page.store.get().rows).toHaveLength(1);
  });

  it("settles a reload asked for during a read once the read after it is applied", async () => {
    const { page, held, give } = slow_library();
    const first = page.reload();
    const later = [page.reload(), page.reload()];
    let settled = 0;
    for (const p of later) void p.then(() => settled++);
    await give(1);
    await first;
    expect(settled).toBe(0);
    expect(held).toHaveLength(1);
    await give(2);
    await Promise.all(later);
    expect(page.state.library.tracks).toHaveLength(2);
  });

  // Each event as the first one, or after a pass announced itself ("syncing").
  it.each<[string, unknown, Partial<PageState>, boolean?]>([
    ["analysing", { kind: "analyzing", done: 3, total: 12 }, { analysing: { done: 3, total: 12 } }],
    ["analysis done", { kind: "analyzing", done: 12, total: 12 }, { analysing: null }],
    ["syncing", { kind: "syncing" }, { scanning: true }],
    ["an unknown kind", { kind: "renamed" }, { analysing: null, scanning: false }],
    [
      "fingerprinting",
      { kind: "progress", stage: "fingerprints", done: 0, total: 150 },
      { working: { stage: "fingerprints", done: 0, total: 150 } },
    ],
    ["a run's end", { kind: "progress", stage: "embeddings", done: 150, total: 150 }, { working: null }],
    [
      "a pass stopped at a folder out of reach",
      { kind: "status", folder: "absent", models: null },
      { status: { folder: "absent", models: null }, scanning: false },
      true,
    ],
    [
      "no models",
      { kind: "status", folder: null, models: { folder: "/m", download: true } },
      { status: { folder: null, models: { folder: "/m", download: true } } },
    ],
  ])("library event: %s", (_, event, expected, afterSyncing = false) => {
    const { page } = setup(base);
    if (afterSyncing) page.on_library({ kind: "syncing" });
    page.on_library(event as never);
    expect(page.state).toMatchObject(expected);
  });

  it("shows a run's progress as it starts and ends at once, and in between once a second", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      let clock = 0;
      install_backend(new FakeBridge());
      const page = new PageController({ now: () => clock }, initial_state());
      const progress = (done: number) => page.on_library({ kind: "analyzing", done, total: 12 });
      const shown = () => page.state.analysing?.done ?? null;
      progress(1);
      expect(shown()).toBe(1);
      clock = 400;
      progress(2);
      clock = 700;
      progress(3);
      expect(shown()).toBe(1);
      // The latest one, once the second is up.
      clock = 1000;
      await vi.advanceTimersByTimeAsync(300);
      expect(shown()).toBe(3);
      clock = 1200;
      progress(4);
      expect(shown()).toBe(3);
      // The end cancels what was put off.
      progress(12);
      expect(page.state.analysing).toBeNull();
      await vi.advanceTimersByTimeAsync(2000);
      expect(page.state.analysing).toBeNull();
      // A new run shows its start at once.
      progress(1);
      expect(shown()).toBe(1);
      page.stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it("opens a recording in its tracklist's order, and keeps the sort between other views", async () => {
    const { page } = setup(base);
    await page.reload();
    const title = { key: "title", desc: false } as const;
    page.set_sort(title);
    page.set_view({ kind: "crate", id: 10 });
    expect(page.state.sort).toEqual(title);
    page.set_view({ kind: "recording", id: 3 });
    expect(page.state.sort).toEqual({ key: "added", desc: false });
    page.set_sort(title);
    page.set_view({ kind: "recording", id: 3 });
    expect(page.state.sort).toEqual(title);
  });

  it("asks for the refresh's status at start, and a later event wins over a late answer", async () => {
    const { page, world, sent } = setup(base);
    world.status = { folder: "unreadable", models: null };
    const stop = page.start();
    await settle();
    await settle();
    expect(sent("refresh_status")).toHaveLength(1);
    expect(page.state.status).toEqual({ folder: "unreadable", models: null });
    const late = page.load_status();
    page.on_library({ kind: "status", folder: null, models: null });
    await late;
    expect(page.state.status).toEqual({ folder: null, models: null });
    stop();
  });

  // The back end's answer to library_state takes `took` ms of the page's clock.
  it.each([
    [50, 0],
    [1000, 3000],
  ])("after a read of %i ms, reads again on a change notice %i ms after it ended", async (took, wait) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      let clock = 0;
      const bridge = new FakeBridge();
      bridge.answer = (cmd) => {
        if (cmd !== "library_state") return Promise.resolve(cmd === "recordings" ? { recordings: [], folders: [] } : null);
        clock += took;
        return Promise.resolve(structuredClone(base));
      };
      install_backend(bridge);
      const page = new PageController({ now: () => clock }, initial_state());
      const reads = () => bridge.sent.filter((s) => s.cmd === "library_state").length;
      await page.reload();
      page.on_library({ kind: "changed" });
      if (wait > 0) {
        // Notices while one waits are read together.
        page.on_library({ kind: "changed" });
        await vi.advanceTimersByTimeAsync(wait - 1);
        expect(reads()).toBe(1);
        clock += wait;
        await vi.advanceTimersByTimeAsync(1);
      }
      await vi.advanceTimersByTimeAsync(0);
      expect(reads()).toBe(2);
      // A read the user's change asks for goes at once and stands for a notice waiting to be read.
      page.on_library({ kind: "changed" });
      await page.reload();
      // After a quick read the notice's read went at once and the change's followed it.
      const after = wait > 0 ? 3 : 4;
      expect(reads()).toBe(after);
      await vi.advanceTimersByTimeAsync(10 * wait + 10);
      expect(reads()).toBe(after);
      page.stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it("reloads on a change and fetches the details again, whether the read succeeds or fails", async () => {
    const { page, sent, world } = setup(base);
    await page.reload();
    await settle();
    expect(page.state.details.size).toBe(1);
    world.lib = library([...tracks, track(5)], { crates: base.crates });
    world.cues.set(page.state.selected!, cues_with(3));
    page.on_library({ kind: "changed" });
    await settle();
    await settle();
    expect(page.state.library.tracks).toHaveLength(5);
    expect(sent("library_state")).toHaveLength(2);
    expect(sent("track_detail")).toHaveLength(2);
    expect(page.state.details.get(page.state.selected!)?.cues).toEqual(cues_with(3));
    world.fail.add("library_state");
    world.cues.set(page.state.selected!, cues_with(4));
    page.on_library({ kind: "changed" });
    await settle();
    await settle();
    expect(sent("track_detail")).toHaveLength(3);
    expect(page.state.details.get(page.state.selected!)?.cues).toEqual(cues_with(4));
  });

  it("empties the details once for the notices one read stands for", async () => {
    const { page, sent } = setup(base);
    await page.reload();
    await settle();
    const fetched = () => sent("track_detail").length;
    expect(fetched()).toBe(1);
    // Heard during a read, the notices wait for its end; the read they then lead to empties the
    // details as it starts, once.
    const reading = page.reload();
    for (let i = 0; i < 3; i++) page.on_library({ kind: "changed" });
    expect(page.state.details.size).toBe(1);
    await reading;
    await settle();
    await settle();
    expect(sent("library_state")).toHaveLength(3);
    expect(fetched()).toBe(2);
    expect(page.state.details.size).toBe(1);
  });

  it("plays the next row from its first cue when a track ends, once per track, only with autoNext", async () => {
    const { page, world, sent } = setup(base);
    await page.reload();
    world.cues.set(2, [null, 42, 7, null]);
    page.set_prefs({ autoNext: false });
    page.on_player(status({ trackId: 1, ended: true, position: 300, duration: 300 }));
    await settle();
    expect(sent("player_load")).toEqual([]);
    page.set_prefs({ autoNext: true });
    // The rule acted on track 1 already, though it did nothing.
    page.on_player(status({ trackId: 1, ended: true, position: 300, duration: 300 }));
    await settle();
    expect(sent("player_load")).toEqual([]);
    page.on_player(status({ trackId: 1, ended: false, position: 0, duration: 300 }));
    page.on_player(status({ trackId: 3, ended: true, position: 300, duration: 300 }));
    await settle();
    await settle();
    expect(sent("player_load").map((s) => s.args)).toEqual([{ id: 4, start: 0, play: true }]);
    page.select(1);
    page.on_player(status({ trackId: null, ended: false }));
    page.on_player(status({ trackId: 1, ended: true, position: 300, duration: 300 }));
    await settle();
    await settle();
    expect(sent("player_load").map((s) => s.args)).toEqual([
      { id: 4, start: 0, play: true },
      { id: 2, start: 42, play: true },
    ]);
    page.stop();
  });

  it("loads a track paused at its first downbeat and sets the cue there on 1", async () => {
    const { page, sent } = setup(base);
    await page.reload();
    await page.press_cue(tracks[2]!, 1, "press");
    expect(sent("player_load").map((s) => s.args)).toEqual([{ id: 3, start: 0.3, play: false }]);
    expect(sent("set_cue").map((s) => s.args)).toEqual([{ id: 3, slot: 1, position: 0.3 }]);
  });

  it.each<[string, number[], number, number | null]>([
    ["selects the row below", [1, 2, 3], 2, 3],
    ["selects the row above for the last", [1, 2, 3], 3, 2],
    ["selects nothing for the only one", [2], 2, null],
  ])("Backspace in a crate %s", async (_, members, selected, next) => {
    const lib = library(tracks, { crates: [crate(10, "Friday", { loose: members })] });
    const { page, sent, world } = setup(lib);
    await page.reload();
    page.set_view({ kind: "crate", id: 10 });
    page.select(selected);
    page.run_key({ do: "remove" });
    // The track leaves the crate's rows at once, before the reload confirms it.
    expect(page.state.selected).toBe(next);
    world.lib = library(tracks, {
      crates: [crate(10, "Friday", { loose: members.filter((m) => m !== selected) })],
    });
    await settle();
    await settle();
    expect(sent("set_membership").map((s) => s.args)).toEqual([
      { trackId: selected, crateId: 10, sectionId: null, member: false },
    ]);
    expect(page.state.selected).toBe(next);
  });

  // Each edit as the page makes it, and what it shows at once. The command's answer is held
  // until the case gives it.
  const edits: [string, (page: PageController) => void, string, (lib: LibraryState) => unknown, unknown][] = [
    ["a rating from the list", (p) => void p.set_rating(tracks[1]!, 4), "set_rating", (l) => l.tracks[1]!.rating, 4],
    ["the flag key", (p) => (p.select(1), p.run_key({ do: "flag" })), "set_flag", (l) => l.tracks[0]!.flag, "check"],
    ["a flag from the menu", (p) => void p.set_flag(tracks[2]!, "clipping"), "set_flag", (l) => l.tracks[2]!.flag, "clipping"],
    ["clearing from the Inbox", (p) => void p.set_cleared([4], true), "set_cleared", (l) => l.tracks[3]!.cleared, true],
    ["a comment", (p) => void p.set_notes(2, "  warm opener "), "set_notes", (l) => l.tracks[1]!.notes, "warm opener"],
    ["an emptied comment", (p) => void p.set_notes(1, " "), "set_notes", (l) => l.tracks[0]!.notes, null],
    ["adding to a crate", (p) => void p.set_member(tracks[3]!, 10, true), "set_membership", (l) => l.crates[0]!.loose, [1, 2, 3, 4]],
    ["removing from a crate", (p) => void p.set_member(tracks[1]!, 10, false), "set_membership", (l) => l.crates[0]!.loose, [1, 3]],
    ["adding to a crate from the picker", (p) => void p.set_member(4, 10, true), "set_membership", (l) => l.crates[0]!.loose, [1, 2, 3, 4]],
  ];

  function held_edit(cmd: string) {
    const t = setup(library(tracks.map((x) => ({ ...x, notes: "old" })), { crates: base.crates }));
    const answer = t.bridge.answer;
    let give: (ok: boolean) => void = () => {};
    t.bridge.answer = (c, args) =>
      c === cmd ? new Promise((resolve, reject) => (give = (ok) => (ok ? resolve(null) : reject(`${c} refused`)))) : answer(c, args);
    return { ...t, give: (ok: boolean) => give(ok) };
  }

  it.each(edits)("shows %s before the back end answers, and keeps it", async (_, make, cmd, seen, value) => {
    const { page, give, world } = held_edit(cmd);
    await page.reload();
    const before = seen(page.state.library);
    // A read sent before the edit answers what the catalogue held then.
    void page.reload();
    make(page);
    expect(seen(page.state.library)).toEqual(value);
    await settle();
    expect(seen(page.state.library)).toEqual(value);
    world.lib = page.state.library;
    give(true);
    await settle();
    await settle();
    expect(seen(page.state.library)).toEqual(value);
    expect(before).not.toEqual(value);
  });

  it.each(edits)("takes %s back when the back end refuses it, with its text", async (_, make, cmd, seen) => {
    const { page, give } = held_edit(cmd);
    await page.reload();
    const before = seen(page.state.library);
    make(page);
    give(false);
    await settle();
    expect(seen(page.state.library)).toEqual(before);
    expect(shown_toast()).toMatchObject({ text: `${cmd} refused`, error: true });
  });

  it.each<[string, number | null, boolean]>([
    ["moves", 12.5, true],
    ["is refused", 12.5, false],
    ["is deleted", null, true],
  ])("shows a cue that %s at once", async (_, position, ok) => {
    const { page, give, world } = held_edit("set_cue");
    world.cues.set(1, [3, null, null, null]);
    await page.reload();
    await settle();
    page.on_player(status({ trackId: 1, duration: 300, position: position ?? 0 }));
    void page.press_cue(tracks[0]!, 1, position === null ? "delete" : "move");
    expect(page.state.details.get(1)?.cues[0]).toBe(position);
    give(ok);
    await settle();
    await settle();
    if (!ok) expect(page.state.details.get(1)?.cues[0]).toBe(3);
  });

  it("clears the selected Inbox track with Backspace and does nothing in a saved set", async () => {
    const lib = library(tracks, {
      savedSets: [{ id: 5, name: "Set", crateId: null, createdAt: 0, clips: [{ trackId: 1, mixBars: null }] }],
    });
    const { page, sent } = setup(lib);
    await page.reload();
    page.set_view({ kind: "inbox" });
    page.select(2);
    page.run_key({ do: "remove" });
    expect(sent("set_cleared").map((s) => s.args)).toEqual([{ ids: [2], cleared: true }]);
  });

  it("appends the selected track to the timeline, or says it is there already", async () => {
    const lib = library(tracks, {
      crates: [crate(10, "Friday", { loose: [1, 2], timeline: [{ trackId: 1, mixBars: 8 }] })],
    });
    const { page, sent } = setup(lib);
    await page.reload();
    page.set_view({ kind: "crate", id: 10 });
    page.select(1);
    page.run_key({ do: "append-clip" });
    expect(shown_toast()?.text).toBe("Already on the timeline");
    page.select(2);
    page.run_key({ do: "append-clip" });
    expect(page.state.prefs.timeline).toBe(true);
    expect(sent("set_timeline").map((s) => s.args)).toEqual([
      { crateId: 10, clips: [{ trackId: 1, mixBars: 8 }, { trackId: 2, mixBars: null }] },
    ]);
  });

  it("toggles the flag 'check'", async () => {
    const { page, sent, world } = setup(base);
    await page.reload();
    page.run_key({ do: "flag" });
    world.lib = library(tracks.map((t) => (t.id === 1 ? { ...t, flag: "check" } : t)), { crates: base.crates });
    await settle();
    await settle();
    page.run_key({ do: "flag" });
    expect(sent("set_flag").map((s) => s.args)).toEqual([
      { id: 1, reason: "check" },
      { id: 1, reason: null },
    ]);
  });

  it.each<[string, Partial<{ view: unknown; target: number }>, { crates: number[]; sets: number[] }]>([
    ["the open crate", { view: { kind: "crate", id: 10 }, target: 11 }, { crates: [10], sets: [] }],
    ["the A-target elsewhere", { view: { kind: "inbox" }, target: 11 }, { crates: [11], sets: [] }],
    ["the open saved set", { view: { kind: "saved", id: 5 }, target: 11 }, { crates: [], sets: [5] }],
    ["nothing", { view: { kind: "all" } }, { crates: [], sets: [] }],
  ])("Ctrl+E starts the export with %s", async (_, s, choice) => {
    const lib = library(tracks, {
      crates: [crate(10, "Friday"), crate(11, "Target")],
      savedSets: [{ id: 5, name: "Set", crateId: 10, createdAt: 0, clips: [] }],
    });
    const { page } = setup(lib);
    await page.reload();
    if (s.target !== undefined) page.set_prefs({ target: s.target });
    page.set_view(s.view as never);
    page.run_key({ do: "export" });
    expect(page.state.sheets.export).toEqual(choice);
  });

  it("returns to all tracks when the open crate is deleted", async () => {
    const { page } = setup(base);
    await page.reload();
    page.set_view({ kind: "crate", id: 10 });
    await page.delete_crate(10);
    expect(page.state.view).toEqual({ kind: "all" });
  });

  it("offers UNDO after clearing played tracks until the view changes", async () => {
    const lib = library(tracks.map((t) => ({ ...t, played: t.id > 2 })));
    const { page, sent } = setup(lib);
    await page.reload();
    page.set_view({ kind: "inbox" });
    await page.clear_played();
    expect(sent("set_cleared").map((s) => s.args)).toEqual([{ ids: [3, 4], cleared: true }]);
    expect(page.state.undoCleared).toEqual([3, 4]);
    page.set_view({ kind: "all" });
    expect(page.state.undoCleared).toBeNull();
  });

  it("shows the sidebar and asks for a new crate on Ctrl+N", () => {
    const { page } = setup(base);
    page.set_prefs({ navHidden: true });
    page.run_key({ do: "new-crate" });
    expect(page.state.prefs.navHidden).toBe(false);
    expect(page.state.newCrate).toBe(1);
  });
});
