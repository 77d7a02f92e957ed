import { describe, expect, it } from "vitest";
import type { TrackInfo } from "../../../src/bridge/records";
import * as texts from "../../../src/inspector/texts";
import { compare_compatibility, mix_compatibility } from "../../../src/mix/mix";
import { Seeded } from "../../../src/preview/random";

let next = 1;
function track(more: Partial<TrackInfo> = {}): TrackInfo {
  const id = more.id ?? next++;
  return {
    id,
    path: `/m/${id}.mp3`,
    size: 8_000_000,
    title: `Track ${id}`,
    artist: "Someone",
    genre: null,
    comment: null,
    tagBpm: null,
    tagKey: null,
    notes: null,
    tags: [],
    missing: false,
    analyzed: true,
    duration: 300,
    bpm: 126,
    bpmConfidence: 0.9,
    key: "8A",
    keyConfidence: 0.8,
    lufs: -8,
    brightness: 2000,
    onsetRate: 3,
    cutoffHz: 20000,
    firstDownbeat: 0.1,
    flag: null,
    played: false,
    cleared: false,
    rating: null,
    styles: [],
    bright: 0.5,
    arousal: 0.5,
    ...more,
  };
}

describe("the screen", () => {
  it.each<[string, Partial<TrackInfo>, number, Partial<texts.Screen>]>([
    ["an analysed track", { title: "Low Tide", artist: "Mara Quell", bpm: 125.6 }, 0.5,
      { title: "LOW TIDE", artist: "MARA QUELL", flag: null, bpm: "126", key: "8A", unclear: false }],
    ["an unanalysed track", { bpm: null, key: null, keyConfidence: null }, 0.5, { bpm: "…", key: "…", unclear: false }],
    ["no artist", { artist: "  " }, 0.5, { artist: "UNKNOWN ARTIST" }],
    ["a flag", { flag: "wrong bpm" }, 0.5, { flag: "FLAGGED · WRONG BPM" }],
    ["a key below the floor", { keyConfidence: 0.3 }, 0.5, { key: "8A", unclear: true }],
    ["a key without confidence", { keyConfidence: null }, 0.5, { unclear: true }],
    ["a key on the floor", { keyConfidence: 0.5 }, 0.5, { unclear: false }],
  ])("%s", (_, more, floor, want) => {
    expect(texts.screen(track(more), floor)).toMatchObject(want);
  });
});

describe("browse rows", () => {
  const me = track({ id: 100, bpm: 128, key: "8A" });
  const half = track({ id: 101, bpm: 64.5, key: "8A" });
  const near = track({ id: 102, bpm: 127, key: "9A" });
  const same = track({ id: 103, bpm: 128, key: "8A" });
  const far = track({ id: 104, bpm: 140, key: "8A" });
  const unsure = track({ id: 105, bpm: 128, key: "3B", keyConfidence: 0.1 });
  const gone = track({ id: 106, missing: true });
  const present = [me, half, near, same, far, unsure];

  it("mixes with: compatible present tracks, closer keys first, then smaller tempo changes", () => {
    expect(texts.mixes_with(me, texts.tempo_index(present), 0.5).map((r) => r.track.id)).toEqual([103, 101, 102, 105]);
  });

  it("finds through the tempo index what a walk over the whole library finds", () => {
    const rng = new Seeded(11);
    const keys = ["8A", "8B", "9A", "7A", "3B"];
    const library = Array.from({ length: 400 }, (_, i) =>
      track({ id: 1000 + i, bpm: 60 + Math.floor(rng.next() * 1200) / 10, key: keys[i % 5]!, keyConfidence: rng.next() }),
    );
    for (const me of library.slice(0, 40)) {
      const walk = library
        .filter((o) => o.id !== me.id)
        .map((o) => ({ id: o.id, c: mix_compatibility(me, o, 0.5) }))
        .filter((r) => r.c !== null)
        .sort((x, y) => compare_compatibility(x.c!, y.c!))
        .slice(0, 6)
        .map((r) => r.id);
      expect(texts.mixes_with(me, texts.tempo_index(library), 0.5).map((r) => r.track.id)).toEqual(walk);
    }
  });

  it("orders the index by tempo, equal tempos in the library's order, without the tempo- or keyless", () => {
    const rng = new Seeded(3);
    const library = Array.from({ length: 300 }, (_, i) =>
      track({ id: 3000 + i, bpm: i % 17 === 0 ? null : 120 + Math.floor(rng.next() * 8), key: i % 13 === 0 ? null : "8A" }),
    );
    const stable = library.filter((t) => t.bpm !== null && t.key !== null).sort((a, b) => a.bpm! - b.bpm!);
    const index = texts.tempo_index(library);
    expect(index.byTempo).toEqual(stable);
    expect([...index.place]).toEqual(library.map((t, i) => [t.id, i]));
  });

  // An index lent by the previous library equals a fresh one, holding the new records.
  it.each<[string, (t: TrackInfo, i: number) => TrackInfo]>([
    ["a rating changed", (t, i) => (i === 7 ? { ...t, rating: 4 } : t)],
    ["every record new", (t) => ({ ...t })],
    ["a tempo changed", (t, i) => (i === 3 ? { ...t, bpm: 171 } : t)],
    ["a key changed", (t, i) => (i === 5 ? { ...t, key: "1B" } : t)],
  ])("builds the tempo index on the previous one after %s", (_, change) => {
    const rng = new Seeded(5);
    const before = Array.from({ length: 60 }, (_, i) => track({ id: 500 + i, bpm: 90 + Math.floor(rng.next() * 600) / 10, key: "8A" }));
    const after = before.map(change);
    const index = texts.tempo_index(after, { present: before, index: texts.tempo_index(before) });
    const fresh = texts.tempo_index(after);
    expect(index.byTempo.map((t) => t.id)).toEqual(fresh.byTempo.map((t) => t.id));
    expect(index.byTempo.every((t) => after.includes(t))).toBe(true);
    expect([...index.place]).toEqual([...fresh.place]);
  });

  it("keeps six at most", () => {
    const many = Array.from({ length: 9 }, (_, i) => track({ id: 200 + i }));
    expect(texts.mixes_with(many[0]!, texts.tempo_index(many), 0.5)).toHaveLength(6);
  });

  it("sounds like: the catalogue's order, present tracks only, with their compatibility", () => {
    const byId = new Map(present.map((t) => [t.id, t]));
    const rows = texts.sounds_like(me, [{ id: 104, score: 91 }, { id: 106, score: 90 }, { id: 101, score: 80.4 }], byId, 0.5);
    expect(rows.map((r) => [r.track.id, r.score, r.compat?.ratio ?? null])).toEqual([
      [104, 91, null],
      [101, 80.4, 2], // half time: mixes at double
    ]);
    void gone;
  });

  it.each<[number | null, object | null]>([
    [2, { text: "×2", title: "Half time: mixes at double" }],
    [0.5, { text: "½", title: "Double time: mixes at half" }],
    [1, null],
    [null, null],
  ])("ratio %s marks %o", (ratio, want) => {
    const compat = ratio === null ? null : { pitch: 0, ratio: ratio as 1 | 2 | 0.5, keyDistance: 0 };
    expect(texts.ratio_mark(compat)).toEqual(want);
  });
});

describe("the tag tray", () => {
  it("lists roles, moods, then own and library tags sorted", () => {
    const tags = texts.tray_tags(["zebra", "banger", "deep"], ["vinyl-rip", "acid"]);
    expect(tags.slice(0, 12)).toEqual([
      "opener", "warm-up", "padding", "banger", "breather", "closer",
      "dark", "deep", "hypnotic", "chill", "sunny", "euphoric",
    ]);
    expect(tags.slice(12)).toEqual(["acid", "vinyl-rip", "zebra"]);
  });

  it.each<[string, string[], string | null]>([
    ["Late Night", [], "late-night"],
    ["  Late \t Night  ", [], "late-night"],
    ["   ", [], null],
    ["Deep", ["deep"], null],
  ])("typing %j adds %s", (text, on, want) => {
    expect(texts.tag_to_add(text, on)).toBe(want);
  });

  it.each([
    ["", 8],
    ["abcdef", 8],
    ["abcdefghij", 12],
  ])("the field for %j is %d characters wide", (text, width) => {
    expect(texts.tag_field_width(text)).toBe(width);
  });
});
