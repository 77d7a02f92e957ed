import { afterEach, describe, expect, it, vi } from "vitest";
import type { TimelineClip, TrackInfo } from "../../../src/bridge/records";
import { place } from "../../../src/mix/mix";
import {
  anchor_of,
  chip_collapsed,
  clamp_playhead,
  clip_at,
  clip_time,
  energy_points,
  head_parts,
  insert_after,
  insert_track,
  marker_x,
  mini_wave,
  mix_drag,
  mix_preview,
  next_after,
  pixels_per_second,
  remove_at,
  ruler_marks,
  ruler_step,
  save_name,
  time_at_x,
  with_mix,
} from "../../../src/timeline/timelinegeom";

function track(id: number, over: Partial<TrackInfo> = {}): TrackInfo {
  return {
    id, path: `/m/${id}.mp3`, size: 1, title: `T${id}`, artist: `A${id}`, genre: null, comment: null,
    tagBpm: null, tagKey: null, notes: null, tags: [], missing: false, analyzed: true, duration: 300,
    bpm: 120, bpmConfidence: 0.9, key: "8A", keyConfidence: 0.9, lufs: -8, brightness: 2000,
    onsetRate: 3, cutoffHz: 20000, firstDownbeat: 0, flag: null, played: false, cleared: false,
    rating: null, styles: [], bright: null, arousal: null, ...over,
  };
}

const by_id = (tracks: TrackInfo[]) => new Map(tracks.map((t) => [t.id, t]));
const clips = (...ids: number[]): TimelineClip[] => ids.map((trackId) => ({ trackId, mixBars: 16 }));
const ids = (c: TimelineClip[] | null) => (c === null ? null : c.map((x) => x.trackId));

// Four 300 s tracks at 120 BPM with 16-bar (32 s) mixes: clips start at 0, 268, 536, 804.
const four = [1, 2, 3, 4].map((id) => track(id));
const placed4 = place(clips(1, 2, 3, 4), by_id(four));

describe("inserting a dropped track", () => {
  it("makes a track dropped on an empty timeline the only clip, at 0", () => {
    const tracks = by_id([track(9)]);
    const next = insert_track([], place([], tracks), 9, time_at_x(120, 0));
    expect(next).toEqual([{ trackId: 9, mixBars: null }]);
    expect(place(next!, tracks).clips[0]!.start).toBe(0);
  });

  it.each([
    // dragged track, set time dropped at, resulting order (null: nothing is sent)
    [1, 10, null], // back in place
    [2, 300, null], // dropped on its own middle
    [4, 0, [4, 1, 2, 3]],
    [1, 2000, [2, 3, 4, 1]],
    [1, 500, [2, 1, 3, 4]],
    [9, 420, [1, 2, 9, 3, 4]], // a new track between 2 and 3
  ])("track %s dropped at %s s gives %j", (id, r, order) => {
    expect(ids(insert_track(clips(1, 2, 3, 4), placed4, id, r))).toEqual(order);
  });

  it("places a drop among clips of a track that is on the timeline twice", () => {
    const twice = [...clips(1, 2), ...clips(1, 3)];
    const placed = place(twice, by_id(four));
    // clips start at 0, 268, 536, 804: the drop lands before the fourth one
    expect(ids(insert_track(twice, placed, 4, 700))).toEqual([1, 2, 1, 4, 3]);
    expect(ids(remove_at(twice, 2))).toEqual([1, 2, 3]);
    expect(with_mix(twice, 2, 8).map((c) => c.mixBars)).toEqual([16, 16, 8, 16]);
  });

  it("lets a moved clip lose its mix length and keeps the others'", () => {
    const next = insert_track(clips(1, 2, 3, 4), placed4, 4, 0)!;
    expect(next.map((c) => c.mixBars)).toEqual([null, 16, 16, 16]);
  });

  it("puts the marker at the start of the clip it would go before, else at the end", () => {
    const S = 0.5;
    expect(marker_x(placed4, 420, S)).toBe(placed4.clips[2]!.from * S);
    expect(marker_x(placed4, 5000, S)).toBe(placed4.total * S);
  });

  it("adds after the anchor's first clip when the anchor is there twice", () => {
    expect(ids(insert_after([...clips(1, 2), ...clips(1)], 1, 7))).toEqual([1, 7, 2, 1]);
    expect(ids(insert_after(clips(1, 2), 5, 7))).toEqual([1, 2, 7]);
  });
});

describe("dragging a join", () => {
  it.each([
    // bars at press, px moved (negative: left), S, outgoing bpm, raw, stored
    [32, -100, 10, 120, 37, 36],
    [32, -100, 10, null, 37, 36], // 120 BPM without one
    [32, -100, 10, 240, 42, 44],
    [60, -1000, 10, 120, 110, 64],
    [8, 400, 10, 120, -12, 0],
    [32, 0, 0, 120, 32, 32], // nothing placed
  ])("%s bars moved %s px at S=%s, %s BPM read %s and store %s", (bars, dx, S, bpm, raw, stored) => {
    const result = mix_drag(bars, 500, 500 + dx, S, bpm);
    expect(result.raw).toBeCloseTo(raw);
    expect(result.bars).toBe(stored);
  });

  it("shows only the LED below 84 px unless dragged", () => {
    const [a, b] = placed4.clips;
    expect(chip_collapsed(a!, b!, 0.3, false)).toBe(true); // 268 s × 0.3 = 80 px
    expect(chip_collapsed(a!, b!, 0.3, true)).toBe(false);
    expect(chip_collapsed(a!, b!, 0.32, false)).toBe(false);
  });
});

describe("ruler", () => {
  it.each([
    // px per second, step in minutes
    [1, 1],
    [0.9, 2], // 54 px a minute
    [0.2, 5],
    [0.05, 30],
    [0.01, 60],
    [0.0001, 60], // none wide enough
  ])("at %s px/s steps %s min", (S, minutes) => {
    expect(ruler_step(S)).toBe(minutes * 60);
  });

  it("marks from 0 while not past the total", () => {
    expect(ruler_marks(600, 1)).toEqual([0, 60, 120, 180, 240, 300, 360, 420, 480, 540, 600]);
    expect(ruler_marks(0, 0)).toEqual([0]);
  });
});

describe("lane", () => {
  it("fills the width at zoom 1 and is 0 with nothing placed", () => {
    expect(pixels_per_second(1000, 500, 1)).toBe(2);
    expect(pixels_per_second(1000, 500, 3)).toBe(6);
    expect(pixels_per_second(1000, 0, 3)).toBe(0);
  });

  it("finds the clip under the released playhead and its track time", () => {
    const hit = clip_at(placed4, 300);
    expect([hit?.clip.track.id, hit?.at]).toEqual([2, 32]);
    expect(clip_at(placed4, placed4.total + 1)).toBeNull();
    expect(clamp_playhead(-5, placed4, 1)).toBe(0);
    expect(clamp_playhead(99999, placed4, 1)).toBe(placed4.total - 1);
  });

  it("maps a double-click inside a block to its track time", () => {
    const c = placed4.clips[1]!; // from 284, to 552, start 268
    expect(clip_time(c, 0, 100)).toBe(16);
    expect(clip_time(c, 50, 100)).toBe(16 + 134);
  });

  it("draws the energy curve inset into each scored clip", () => {
    const pts = energy_points(placed4, new Map([[1, 10], [3, 1]]), 1);
    expect(pts).toEqual([
      { x: 20, y: 10 },
      { x: placed4.clips[0]!.to - 20, y: 10 },
      { x: placed4.clips[2]!.from + 20, y: 10 + 0.9 * 76 },
      { x: placed4.clips[2]!.to - 20, y: 10 + 0.9 * 76 },
    ]);
  });

  it.each([
    ["empty peaks", [], 300],
    ["no duration", [100, 200], 0],
  ])("draws no mini waveform from %s", (_, peaks, duration) => {
    expect(mini_wave(peaks, duration, 0, 100, 60)).toEqual([]);
  });

  it("draws a mini waveform bar every 3 px, at least 1 px high", () => {
    const bars = mini_wave([0, 255], 100, 0, 100, 9);
    expect(bars).toEqual([
      { x: 0, height: 1 },
      { x: 3, height: 1 },
      { x: 6, height: 26 },
    ]);
    const preview = mix_preview({ peaks: [0, 255], duration: 100 }, { peaks: [], duration: 0 }, 20, 6);
    expect(preview).toEqual([
      { x: 0, up: 15, down: 1 },
      { x: 3, up: 15, down: 1 },
    ]);
  });
});

describe("NEXT AFTER", () => {
  const anchor = track(1, { bpm: 124, key: "8A" });
  it("orders by tier, score, then compatibility and keeps five", () => {
    const pool = [
      anchor,
      track(2, { bpm: 124, key: "3A" }), // tempo fits, key clashes: no m
      track(3, { bpm: 125, key: "8A" }), // tier 0
      track(4, { bpm: 124, key: "8B", keyConfidence: 0.1 }), // below the floor: tier 1
      track(5, { bpm: 124, key: "9A" }), // tier 0
      track(6, { bpm: 124, key: "8A", missing: true }),
      track(7, { bpm: 124, key: "8A", duration: null }),
      track(8, { bpm: 124, key: "8A" }), // on the timeline
      track(9, { bpm: 124, key: "8A" }), // tier 0, distance 0
      track(10, { bpm: null }), // tier 2
      track(11, { bpm: 140 }), // tier 2
    ];
    const similar = [
      { id: 3, score: 50 },
      { id: 5, score: 50 },
      { id: 9, score: 50 },
      { id: 11, score: 80 },
    ];
    const got = next_after(anchor, pool, clips(1, 8), similar, 0.5);
    expect(got.map((s) => [s.track.id, s.tier])).toEqual([
      [9, 0], // equal scores: key distance 0 ...
      [3, 0], // ... then 0 with a bigger tempo change ...
      [5, 0], // ... then distance 1
      [4, 1],
      [11, 2],
    ]);
  });
});

describe("head and names", () => {
  afterEach(() => vi.useRealTimers());

  it("numbers a saved set when its name is taken", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 9, 28, 12));
    const first = save_name("Friday · 2026-06-28", ["Other"], new Date());
    const second = save_name("Friday · 2026-06-28", ["Other", first], new Date());
    const third = save_name("Friday · 2026-06-28", [first, second], new Date());
    expect([first, second, third]).toEqual(["Friday · 28 Oct", "Friday · 28 Oct 2", "Friday · 28 Oct 3"]);
  });

  it("reads the total, the count and the tempo range", () => {
    const clock = (s: number) => `${Math.floor(s)}s`;
    expect(head_parts(placed4, 6, clock)).toEqual(["1104s", "4 OF 6 TRACKS", "120–120 BPM"]);
    expect(head_parts(place([], new Map()), 6, clock)).toEqual(["0s", "0 OF 6 TRACKS"]);
  });

  it("anchors on the last selected clip, else the last clip", () => {
    expect(anchor_of(2, placed4)?.id).toBe(2);
    expect(anchor_of(99, placed4)?.id).toBe(4);
    expect(anchor_of(null, place([], new Map()))).toBeNull();
  });
});
