import { describe, expect, it } from "vitest";
import {
  CAMELOT_KEYS,
  bars_to_seconds,
  compare_compatibility,
  confident,
  custom_tags,
  dynamics,
  energy_scores,
  envelope_amplitude,
  key_colour,
  key_confidence_floor,
  median_floor,
  key_distance,
  key_hue,
  mix_compatibility,
  normalise_tag,
  parse_key,
  place,
  tag_colour,
  tempo_text,
  type MixCompatibility,
} from "../../../src/mix/mix";
import { track } from "./track";
import { ranks } from "../../../src/mix/energy";
import { Seeded } from "../../../src/preview/random";

describe("Camelot keys", () => {
  it("lists the 24 keys in picker order", () => {
    expect(CAMELOT_KEYS).toHaveLength(24);
    expect(CAMELOT_KEYS.slice(0, 4)).toEqual(["1A", "1B", "2A", "2B"]);
    expect(CAMELOT_KEYS.slice(-2)).toEqual(["12A", "12B"]);
  });

  it.each<[string | null, object | null]>([
    ["8A", { number: 8, letter: "A" }],
    ["12B", { number: 12, letter: "B" }],
    ["8a", null],
    [" 8A", null],
    ["123A", null],
    ["", null],
    [null, null],
  ])("parse_key(%j)", (text, expected) => {
    expect(parse_key(text)).toEqual(expected);
  });

  it.each<[string, string, number | null]>([
    ["8A", "8B", 1],
    ["1A", "12A", 1],
    ["3A", "9A", 6],
    ["12B", "1A", 2],
    ["5A", "5A", 0],
    ["8A", "x", null],
    ["x", "8A", null],
  ])("key_distance(%s, %s) = %j", (a, b, expected) => {
    expect(key_distance(a, b)).toBe(expected);
  });

  it.each<[string, number]>([
    ["1A", 160],
    ["8B", 10],
    ["12B", 130],
    ["x", 0],
  ])("key_hue(%s) = %d", (k, hue) => {
    expect(key_hue(k)).toBe(hue);
  });

  it("takes the key colour's lightness and saturation from the theme", () => {
    expect(key_colour("1A")).toBe("hsl(160 var(--key-s) var(--key-l))");
  });
});

describe("key confidence", () => {
  const conf = (...cs: (number | null)[]) => cs.map((c, i) => track(i + 1, { keyConfidence: c }));

  it.each<[string, (number | null)[], number]>([
    ["the upper middle of the known values", [0.2, 0.9, 0.5, null], 0.5],
    ["an odd count", [0.3, 0.1, 0.7], 0.3],
    ["none known", [null, null], 0],
    ["no tracks", [], 0],
    ["repeated values", [0.4, 0.4, null, 0.1, 0.4, 0.8, 0.1, 0.1], 0.4],
  ])("floor of %s", (_, cs, floor) => {
    expect(key_confidence_floor(conf(...cs))).toBe(floor);
  });

  // Generated values (a seeded generator): the selection gives the element the sort puts in the
  // middle, for every count, with repeats, zeros of both signs and values in order or reversed.
  it.each<[string, (i: number, r: () => number) => number]>([
    ["random values", (_, r) => r()],
    ["few distinct values", (_, r) => Math.floor(r() * 4) / 4],
    ["ascending", (i) => i / 100],
    ["descending", (i) => -i / 100],
    ["zeros of both signs", (_, r) => (r() < 0.5 ? -0 : r() < 0.5 ? 0 : r() - 0.5)],
  ])("median_floor picks what the sort does: %s", (_, value) => {
    let seed = 7;
    const r = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (const n of [1, 2, 3, 4, 5, 8, 13, 100, 1001]) {
      const values = Float64Array.from({ length: n }, (_, i) => value(i, r));
      const sorted = values.slice().sort();
      expect(median_floor(values.slice(), n)).toBe(sorted[Math.floor(n / 2)]);
    }
  });

  it.each<[string, string | null, number | null, number, boolean]>([
    ["at the floor", "8A", 0.5, 0.5, true],
    ["below the floor", "8A", 0.4, 0.5, false],
    ["a null confidence over a zero floor", "8A", null, 0, true],
    ["no key", null, 0.9, 0, false],
  ])("confident: %s", (_, key, c, floor, expected) => {
    expect(confident(track(1, { key, keyConfidence: c }), floor)).toBe(expected);
  });
});

describe("mix_compatibility", () => {
  const t = (bpm: number | null, key: string | null, keyConfidence: number | null = 0.9) =>
    track(1, { bpm, key, keyConfidence });

  it.each<[string, ReturnType<typeof t>, ReturnType<typeof t>, Partial<MixCompatibility> | null]>([
    ["double time", t(128, "8A"), t(64, "8A"), { ratio: 2, pitch: 0, keyDistance: 0 }],
    ["within reach", t(124, "8A"), t(128, "8A"), { ratio: 1, keyDistance: 0 }],
    ["5 % apart", t(120, "8A"), t(126, "8A"), null],
    ["a missing bpm", t(null, "8A"), t(128, "8A"), null],
    ["a missing key", t(128, "8A"), t(128, null), null],
    ["two confident keys two apart", t(128, "8A"), t(128, "10A"), null],
    ["one key below the floor", t(128, "8A"), t(128, "10A", 0.1), { keyDistance: null }],
    ["neighbouring keys", t(128, "8A"), t(128, "9A"), { keyDistance: 1 }],
    ["a confident key that does not parse", t(128, "8A"), t(128, "H"), null],
  ])("%s", (_, a, b, expected) => {
    const got = mix_compatibility(a, b, 0.5);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toMatchObject(expected);
  });

  it("gives the tempo change b needs", () => {
    expect(mix_compatibility(t(124, "8A"), t(128, "8A"), 0)?.pitch).toBeCloseTo(0.0323, 4);
  });

  it("orders by key distance (unjudged between 1 and 2), then by tempo change", () => {
    const c = (keyDistance: number | null, pitch: number): MixCompatibility => ({
      keyDistance,
      pitch,
      ratio: 1,
    });
    const list = [c(null, 0), c(1, 0.03), c(0, -0.02), c(1, -0.01), c(0, 0.01)];
    expect(list.sort(compare_compatibility)).toEqual([
      c(0, 0.01),
      c(0, -0.02),
      c(1, -0.01),
      c(1, 0.03),
      c(null, 0),
    ]);
  });
});

describe("tempo_text", () => {
  it.each<[number | null, number | null, string]>([
    [125, 128, "+2.4%"],
    [128, 128, "±0.0%"],
    [128, 63.36, "\u22121.0% ×2"],
    [128, 256.5, "+0.2% ½"],
    [120, 131, "131 BPM"],
    [128, 128.05, "±0.0%"],
    [null, 128, "\u2013"],
    [128, null, "\u2013"],
  ])("(%j, %j) = %s", (a, b, text) => {
    expect(tempo_text(a, b)).toBe(text);
  });
});

describe("ranks", () => {
  // Each value's place: the equal and smaller values before it, earlier equal ones first.
  const reference = (values: number[]) =>
    values.map((v, i) => (values.filter((w) => w < v).length + values.slice(0, i).filter((w) => w === v).length) / Math.max(1, values.length - 1));
  const rng = new Seeded(9);
  const spread = Array.from({ length: 300 }, () => (rng.next() - 0.5) * 1e6);
  it.each<[string, number[]]>([
    ["none", []],
    ["one", [4]],
    ["ties in a few values", Array.from({ length: 200 }, (_, i) => [3, -1, 3, 0.5, 7][i % 5]!)],
    ["signed zeros among negatives", [0, -0, -2, 5, -0, 0, -1e-300, 1e-300, -2]],
    ["infinities and extremes", [Infinity, -Infinity, 1.7e308, -1.7e308, 5e-324, -5e-324, 0]],
    ["values apart only in their last bits", Array.from({ length: 60 }, (_, i) => (i % 2 ? -1 : 1) * (1 + ((i * 7) % 11) * Number.EPSILON))],
    ["spread values", spread],
    ["spread values with their copies", [...spread, ...spread.slice(0, 50)]],
  ])("places %s as a sort with a search per value does", (_, values) => {
    expect([...ranks(Float64Array.from(values))]).toEqual(reference(values));
  });
});

describe("energy_scores", () => {
  const e = (id: number, lufs: number | null, onsetRate: number, brightness: number, bpm: number) =>
    track(id, { lufs, onsetRate, brightness, bpm });

  it("scores a lone track 1", () => {
    expect([...energy_scores([e(1, -8, 2, 3, 120)])]).toEqual([[1, 1]]);
  });

  it("spreads eleven rising tracks over 1 to 10", () => {
    const tracks = Array.from({ length: 11 }, (_, i) => e(i + 1, -20 + i, i, i, 100 + i));
    const scores = energy_scores(tracks);
    expect(tracks.map((t) => scores.get(t.id))).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10]);
  });

  it("weights loudness and onsets over brightness and tempo", () => {
    // Combined 0.35, 0.65 and 0.5.
    const scores = energy_scores([e(1, -6, 1, 1, 1), e(2, -10, 5, 9, 200), e(3, -8, 3, 5, 100)]);
    expect([scores.get(1), scores.get(2), scores.get(3)]).toEqual([1, 10, 6]);
  });

  it("leaves out tracks lacking a value", () => {
    const scores = energy_scores([e(1, null, 1, 1, 1), e(2, -8, 1, 1, 1), e(3, -6, 2, 2, 2)]);
    expect([...scores.keys()].sort()).toEqual([2, 3]);
  });
});

describe("envelope", () => {
  it.each<[string, number[], number | null]>([
    ["too short", Array(15).fill(100), null],
    ["constant", Array(40).fill(180), 0],
    // The middle 16 bytes (20..170) give q(0.95) = 160 and q(0.1) = 30.
    ["a ramp", Array.from({ length: 20 }, (_, i) => i * 10), ((160 - 30) / 255) * 36],
  ])("dynamics of %s", (_, env, expected) => {
    const got = dynamics(env);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(expected, 6);
  });

  it.each<[number, number]>([
    [255, 1],
    [0, 10 ** (-36 / 20)],
  ])("envelope_amplitude(%d)", (v, amp) => {
    expect(envelope_amplitude(v)).toBeCloseTo(amp, 9);
  });
});

describe("bars_to_seconds", () => {
  it.each<[number, number | null, number]>([
    [32, 128, 60],
    [16, 126, 30.476],
    [32, null, 30],
    [16, null, 15],
  ])("(%d, %j) = %d", (bars, bpm, s) => {
    expect(bars_to_seconds(bars, bpm)).toBeCloseTo(s, 3);
  });
});

describe("place", () => {
  const tracks = new Map(
    [
      track(1, { bpm: 128, duration: 300 }),
      track(2, { bpm: 126, duration: 240 }),
      track(3, { bpm: 130, duration: 100 }),
      track(4, { bpm: 128, duration: 300, missing: true }),
      track(5, { bpm: 128, duration: null }),
      track(6, { bpm: 128, duration: 40 }),
    ].map((t) => [t.id, t]),
  );
  const span = (p: ReturnType<typeof place>) =>
    p.clips.map((c) => [c.track.id, c.mixBars, c.mix, c.start, c.end, c.from, c.to].map(r3));
  const r3 = (v: number) => Math.round(v * 1000) / 1000;

  it("overlaps each clip with the one before by its mix, skipping what cannot play", () => {
    const p = place(
      [
        { trackId: 1, mixBars: null },
        { trackId: 4, mixBars: 8 },
        { trackId: 99, mixBars: 8 },
        { trackId: 5, mixBars: 8 },
        { trackId: 2, mixBars: null },
        { trackId: 3, mixBars: 16 },
      ],
      tracks,
    );
    expect(span(p)).toEqual([
      [1, 0, 0, 0, 300, 0, 270],
      [2, 32, 60, 240, 480, 270, 464.762],
      [3, 16, 30.476, 449.524, 549.524, 464.762, 549.524],
    ]);
    expect(p.clips.map((c) => c.index)).toEqual([0, 4, 5]);
    expect(r3(p.total)).toBe(549.524);
  });

  it("butts a clip with a mix of 0 bars against the one before", () => {
    const p = place(
      [
        { trackId: 1, mixBars: 5 },
        { trackId: 2, mixBars: 0 },
      ],
      tracks,
    );
    expect(span(p)).toEqual([
      [1, 0, 0, 0, 300, 0, 300],
      [2, 0, 0, 300, 540, 300, 540],
    ]);
  });

  it("shortens a 32-bar mix to half of the shorter track", () => {
    const p = place(
      [
        { trackId: 1, mixBars: null },
        { trackId: 6, mixBars: 32 },
      ],
      tracks,
    );
    expect(p.clips[1]?.mix).toBe(20);
    expect(p.total).toBe(320);
  });

  it("is empty without a playable clip", () => {
    expect(place([{ trackId: 4, mixBars: null }], tracks)).toEqual({ clips: [], total: 0 });
  });
});

describe("tags", () => {
  it.each<[string, string]>([
    ["deep", "hsl(222 80% 64%)"],
    ["euphoric", "hsl(328 80% 64%)"],
    ["banger", "var(--accent)"],
    ["late-night", "var(--tag-own)"],
  ])("tag_colour(%s)", (tag, colour) => {
    expect(tag_colour(tag)).toBe(colour);
  });

  it("collects the user's own tags once each, sorted", () => {
    const tracks = [
      track(1, { tags: ["vocal", "deep", "opener"] }),
      track(2, { tags: ["acid", "vocal"] }),
      track(3, { tags: [] }),
    ];
    expect(custom_tags(tracks)).toEqual(["acid", "vocal"]);
  });

  it.each<[string, string]>([
    ["  Late  Night ", "late-night"],
    ["Warm\tUp", "warm-up"],
    ["DEEP", "deep"],
  ])("normalise_tag(%j) = %s", (text, tag) => {
    expect(normalise_tag(text)).toBe(tag);
  });
});
