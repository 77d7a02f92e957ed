import { describe, expect, it } from "vitest";
import { DerivedCache, LaterMap, TrackIndex, library_sets, view_sets } from "../../../src/shell/derive";
import { is_own_drag } from "../../../src/shell/drops";
import { key_confidence_floor } from "../../../src/mix/mix";
import { count_text, header_line, length_text, view_title } from "../../../src/shell/header";
import { initial_state, type PageState } from "../../../src/shell/state";
import { crate, library, track } from "./library";
import type { Recording } from "../../../src/bridge/records";

const RECORDING: Recording = {
  id: 1,
  path: "/sets/friday.wav",
  name: "friday",
  folderId: null,
  archived: false,
  duration: 600,
  recordedAt: 0,
  matchedAt: 1,
  tracks: [],
};

const lib = library(
  [
    track(1, { styles: ["house", "deep"], keyConfidence: 0.2 }),
    track(2, { styles: ["house"], cleared: true, keyConfidence: 0.9 }),
    track(3, { missing: true, flag: "check", styles: ["techno"] }),
    track(4, { flag: "wrong bpm", styles: ["deep"], keyConfidence: 0.5 }),
    track(5, { styles: ["acid"] }),
  ],
  {
    crates: [
      crate(10, "Friday", {
        sections: [{ id: 1, name: "Peak", trackIds: [1] }],
        loose: [4],
      }),
      crate(11, "Sunday", { loose: [1] }),
    ],
  },
);

describe("library_sets", () => {
  const sets = library_sets(lib);
  const ids = (ts: { id: number }[]) => ts.map((t) => t.id);

  it.each<[string, number[]]>([
    ["present", [1, 2, 4, 5]],
    // In no crate and not cleared: 2 is cleared, 1 and 4 are in crates, 3 is missing.
    ["inbox", [5]],
    // Missing ones included.
    ["flagged", [3, 4]],
  ])("%s", (name, expected) => {
    expect(ids(sets[name as "present"])).toEqual(expected);
  });

  it("labels sections before loose memberships", () => {
    expect(sets.crateLabels.get(1)).toEqual(["Friday › Peak", "Sunday"]);
    expect(sets.crateLabels.get(4)).toEqual(["Friday"]);
    expect(sets.crateLabels.get(5)).toBeUndefined();
  });

  it("has the key floor of the present tracks", () => {
    expect(sets.floor).toBe(key_confidence_floor(sets.present));
    expect(sets.floor).toBe(0.5);
  });

  it("lists the styles of present tracks, most common first, then by name", () => {
    expect(sets.styles).toEqual(["deep", "house", "acid"]);
  });

  it("takes the key floor over the present tracks", () => {
    expect(sets.floor).toBe(0.5);
  });
});

describe("view_sets", () => {
  const sets = library_sets(lib);
  it.each<[string, PageState["view"], number | null]>([
    ["all", { kind: "all" }, 4],
    ["inbox", { kind: "inbox" }, 1],
    ["flagged", { kind: "flagged" }, 2],
    ["a crate counts its members", { kind: "crate", id: 10 }, 2],
    ["a crate that is gone", { kind: "crate", id: 99 }, 0],
    ["the chat", { kind: "claude" }, null],
  ])("total of %s", (_, view, total) => {
    expect(view_sets(lib, sets, view, [], false).total).toBe(total);
  });

  it("has no total without a music folder", () => {
    const none = { ...lib, root: null };
    expect(view_sets(none, library_sets(none), { kind: "all" }, [], false).total).toBeNull();
  });

  it("shows the timeline only with clips and the preference on", () => {
    const withClips = library(lib.tracks, {
      crates: [crate(10, "Friday", { loose: [1], timeline: [{ trackId: 1, mixBars: null }] }), crate(12, "Empty")],
    });
    const s = library_sets(withClips);
    expect(view_sets(withClips, s, { kind: "crate", id: 10 }, [], true).timelineShown).toBe(true);
    expect(view_sets(withClips, s, { kind: "crate", id: 10 }, [], false).timelineShown).toBe(false);
    expect(view_sets(withClips, s, { kind: "crate", id: 12 }, [], true).timelineShown).toBe(false);
  });
});

describe("the ranked sets across reloads", () => {
  const tracks = [1, 2, 3].map((id) => track(id, { lufs: -id, onsetRate: id, brightness: id, bpm: 120 + id, keyConfidence: id / 10 }));
  const first = library_sets(library(tracks));

  it("keeps the floor and the energy scores when none of their inputs changed", () => {
    const rated = library_sets(library(tracks.map((t) => ({ ...t, rating: 3 }))), first);
    expect(rated.energy).toBe(first.energy);
  });

  it("keeps them too when the first sets followed an empty library's", () => {
    const after_empty = library_sets(library(tracks), library_sets(library([])));
    expect([after_empty.floor, [...after_empty.rankInputs]]).toEqual([first.floor, [...first.rankInputs]]);
    const rated = library_sets(library(tracks.map((t) => ({ ...t, rating: 3 }))), after_empty);
    expect(rated.energy).toBe(after_empty.energy);
  });

  it.each<[string, object]>([
    ["a tempo", { bpm: 200 }],
    ["a key confidence", { keyConfidence: 0.05 }],
    ["a loudness becoming unknown", { lufs: null }],
  ])("ranks again after %s changed", (_, change) => {
    const changed = library_sets(library(tracks.map((t) => (t.id === 2 ? { ...t, ...change } : t))), first);
    expect(changed.energy).not.toBe(first.energy);
  });

  it("ranks tracks analysed one reload after another as sets made afresh do", () => {
    // Tracks 2 and 5 missing, the others analysed two at a time, as a run reports them.
    const pending = Array.from({ length: 9 }, (_, i) =>
      track(i + 1, { missing: i === 1 || i === 4, lufs: null, onsetRate: null, brightness: null, bpm: null, keyConfidence: null }),
    );
    let list = pending;
    let sets = library_sets(library(list));
    // The scores read, so that the next reload patches the rank inputs it made.
    expect(sets.energy.size).toBe(0);
    for (let at = 0; at < list.length; at += 2) {
      list = list.map((t, i) =>
        i === at || i === at + 1
          ? { ...t, lufs: -((i * 7) % 5), onsetRate: (i * 3) % 4, brightness: i % 3, bpm: 120 + (i % 2), keyConfidence: (i % 4) / 4 }
          : t,
      );
      sets = library_sets(library(list), sets);
      const fresh = library_sets(library(list));
      expect([sets.floor, [...sets.rankInputs], [...sets.energy]]).toEqual([fresh.floor, [...fresh.rankInputs], [...fresh.energy]]);
    }
  });
});

describe("the sets of a library with a few tracks changed", () => {
  const base = library(
    [
      track(1, { styles: ["house", "deep"], tags: ["warmup", "sunset"], keyConfidence: 0.2, bpm: 122, lufs: -8 }),
      track(2, { styles: ["house"], cleared: true, keyConfidence: 0.9, bpm: 124, lufs: -9 }),
      track(3, { missing: true, flag: "check", styles: ["techno"], bpm: 130 }),
      track(4, { flag: "wrong bpm", styles: ["deep"], keyConfidence: 0.5, bpm: 126, lufs: -7 }),
      track(5, { styles: ["acid"], tags: ["dusk"], bpm: 128, lufs: -6, onsetRate: 3 }),
      track(6, { styles: ["acid", "techno"], bpm: 131, lufs: -5, onsetRate: 4 }),
    ],
    { crates: [crate(10, "Friday", { sections: [{ id: 1, name: "Peak", trackIds: [1] }], loose: [4] })] },
  );
  const edit = (id: number, change: object) => ({
    ...base,
    tracks: base.tracks.map((t) => (t.id === id ? { ...t, ...change } : t)),
  });
  const plain = (s: ReturnType<typeof library_sets>) => {
    const { source, presentAt, ...rest } = s;
    void source;
    void presentAt;
    return rest;
  };

  it.each<[string, typeof base]>([
    ["a rating", edit(5, { rating: 4 })],
    ["a comment on a missing track", edit(3, { notes: "gone" })],
    ["a flag set", edit(5, { flag: "check" })],
    ["a flag cleared", edit(4, { flag: null })],
    ["a track cleared", edit(5, { cleared: true })],
    ["a track back to the inbox", edit(2, { cleared: false })],
    ["a new own tag", edit(6, { tags: ["afterhours"] })],
    ["styles", edit(5, { styles: ["deep", "acid"] })],
    ["a tempo", edit(6, { bpm: 90 })],
    ["a loudness becoming unknown", edit(1, { lufs: null })],
    ["a track gone missing", edit(5, { missing: true })],
    ["two edits", { ...base, tracks: base.tracks.map((t) => (t.id === 1 || t.id === 6 ? { ...t, rating: 2 } : t)) }],
    ["a membership", { ...base, crates: [crate(10, "Friday", { sections: [{ id: 1, name: "Peak", trackIds: [1, 5] }], loose: [4] })] }],
    ["a membership and a rating", { ...edit(5, { rating: 1 }), crates: [crate(10, "Friday", { loose: [4, 6] })] }],
    ["tracks in another order", { ...base, tracks: [...base.tracks].reverse() }],
    ["a track added", { ...base, tracks: [...base.tracks, track(7, { styles: ["acid"] })] }],
    ["nothing", { ...base }],
  ])("after %s are those made afresh", (_, next) => {
    const before = library_sets(base);
    const patched = library_sets(next, before);
    expect(plain(patched)).toEqual(plain(library_sets(next)));
    expect([...patched.presentAt]).toEqual([...library_sets(next).presentAt]);
    // And again from the patched sets: patches build on patches.
    expect(plain(library_sets(base, patched))).toEqual(plain(before));
  });
});

describe("TrackIndex", () => {
  it.each<[string, number[]]>([
    ["small ids", [3, 1, 2, 0]],
    ["large ids", [3, 1_000_000, 2]],
    ["a fraction", [3, 1.5]],
    ["a negative id", [-1, 4]],
  ])("reads like the map of its tracks: %s", (_, ids) => {
    const tracks = ids.map((id) => track(id));
    const index = TrackIndex.of(tracks);
    const map = new Map(tracks.map((t) => [t.id, t]));
    expect([...index]).toEqual([...map]);
    expect([index.size, [...index.keys()], [...index.values()]]).toEqual([map.size, [...map.keys()], [...map.values()]]);
    for (const id of [...ids, 7, 2.5, -3, 5_000_000]) expect([index.get(id), index.has(id)]).toEqual([map.get(id), map.has(id)]);
    const edited = { ...tracks[1]!, rating: 5 };
    const next = tracks.map((t, i) => (i === 1 ? edited : t));
    const patched = index.with(next, [edited]);
    expect([...patched]).toEqual([...new Map(next.map((t) => [t.id, t]))]);
    expect(index.get(edited.id)).toBe(tracks[1]);
  });
});

describe("LaterMap", () => {
  it("makes its map on the first reading only, and reads as it", () => {
    let made = 0;
    const later = new LaterMap(() => (made++, new Map([[1, 10], [2, 20]])));
    expect(made).toBe(0);
    expect([later.get(2), later.has(3), later.size, [...later], [...later.keys()], [...later.values()]]).toEqual([
      20, false, 2, [[1, 10], [2, 20]], [1, 2], [10, 20],
    ]);
    expect(made).toBe(1);
  });
});

describe("DerivedCache", () => {
  it("recomputes the library's sets only for a new library", () => {
    const cache = new DerivedCache();
    const s = { ...initial_state({ autoNext: true }), library: lib };
    const a = cache.get(s);
    const b = cache.get({ ...s, selected: 2, zoom: 3 });
    expect(b.lib).toBe(a.lib);
    expect(b.view).toBe(a.view);
    expect(b.deck).not.toBe(a.deck);
    expect(cache.get({ ...s, library: { ...lib } }).lib).not.toBe(a.lib);
  });

  it("keeps the view's sets when the recordings arrive, unless the view shows one of them", () => {
    const cache = new DerivedCache();
    const s = { ...initial_state({ autoNext: true }), library: lib };
    const a = cache.get(s);
    const recording = { ...RECORDING, id: 7 };
    expect(cache.get({ ...s, recordings: [recording] }).view).toBe(a.view);
    const open = cache.get({ ...s, recordings: [recording], view: { kind: "recording", id: 7 } });
    expect(open.view.recording).toBe(recording);
    expect(cache.get({ ...s, recordings: [{ ...recording }], view: { kind: "recording", id: 7 } }).view).not.toBe(open.view);
  });
});

describe("header texts", () => {
  const state = (view: PageState["view"], l = lib): PageState => ({
    ...initial_state({ autoNext: true }),
    library: l,
    view,
  });
  const line = (s: PageState) => {
    const d = new DerivedCache().get(s);
    return [header_line(s, d).line, view_title(s, d)];
  };

  it.each<[number, string]>([
    [3900, "1H 05"],
    [3600, "1H 00"],
    [3599, "60 MIN"],
    [1500, "25 MIN"],
  ])("length_text(%d) = %s", (seconds, text) => {
    expect(length_text(seconds)).toBe(text);
  });

  it("gives a crate its length and tempo range over its present tracks", () => {
    const l = library(
      [
        track(1, { duration: 1800, bpm: 122.2 }),
        track(2, { duration: 2100, bpm: 129.6 }),
        track(3, { duration: 999, bpm: 140, missing: true }),
      ],
      { crates: [crate(10, "Friday", { loose: [1, 2, 3] })] },
    );
    expect(line(state({ kind: "crate", id: 10 }, l))).toEqual(["CRATE · 1H 05 · 122–130 BPM", "Friday"]);
  });

  it.each<[string, PageState["view"], string[]]>([
    ["all tracks", { kind: "all" }, ["LIBRARY", "All tracks"]],
    ["the Inbox", { kind: "inbox" }, ["LIBRARY", "Inbox"]],
    ["Flagged", { kind: "flagged" }, ["LIBRARY", "Flagged"]],
    ["a deleted crate", { kind: "crate", id: 99 }, ["CRATE", "Crate"]],
    ["the chat", { kind: "claude" }, ["CLAUDE · /music", "Chat"]],
  ])("%s", (_, view, expected) => {
    expect(line(state(view))).toEqual(expected);
  });

  it.each<[string | null, string]>([
    ["/home/dj/Music/vux-crates", "CLAUDE · ~/Music/vux-crates"],
    ["/srv/music", "CLAUDE · /srv/music"],
    [null, "CLAUDE · …"],
  ])("names the agent's folder %j in the chat", (folder, text) => {
    const s = state({ kind: "claude" });
    expect(header_line(s, new DerivedCache().get(s), folder).line).toBe(text);
  });

  it.each<[number, number | null, string | null]>([
    [14, 14, "14"],
    [3, 14, "3 / 14"],
    [0, null, null],
  ])("count_text(%d, %j)", (rows, total, text) => {
    expect(count_text(rows, total)).toBe(text);
  });
});

describe("the recording view's first line", () => {
  const recording = {
    id: 7,
    path: "/rec/Set 2026-06-28 22.00.wav",
    name: "Set 2026-06-28 22.00.wav",
    folderId: null,
    archived: false,
    duration: 4502,
    recordedAt: 0,
    matchedAt: 1,
    tracks: [
      { trackId: 1, heardFrom: 0, leadsFrom: null, heardUntil: 300, rate: null, trackAt: null },
      { trackId: 99, heardFrom: 280, leadsFrom: null, heardUntil: 600, rate: null, trackAt: null },
      { trackId: 2, heardFrom: 590, leadsFrom: 585, heardUntil: 900, rate: null, trackAt: null },
    ],
  };
  const s: PageState = {
    ...initial_state({ autoNext: true }),
    library: lib,
    view: { kind: "recording", id: 7 },
    recordings: [recording],
    matching: new Map([[recording.path, 0.426]]),
  };

  it("gives the length, the entries naming library tracks and the match progress", () => {
    const d = new DerivedCache().get(s);
    expect(header_line(s, d)).toEqual({ line: "RECORDING · 1:15:02 · 2 TRACKS", matching: " MATCHING 43%" });
    expect(view_title(s, d)).toBe("Set 2026-06-28 22.00");
    expect(d.view.entries.map((e) => e.time)).toEqual([0, 585]);
  });
});

describe("is_own_drag", () => {
  it.each<[string[], boolean]>([
    [["application/x-lumbra-track", "text/plain"], true],
    [["application/x-lumbra-clip"], true],
    [["Files"], false],
    [["text/uri-list", "text/plain"], false],
    [[], false],
  ])("%j", (types, own) => {
    expect(is_own_drag(types)).toBe(own);
  });
});
