import { describe, expect, it } from "vitest";
import type { DetailWaveform } from "../../../src/bridge/records";
import {
  bucket_range,
  choose_source,
  cue_marks,
  entry_marks,
  grid_ticks,
  playhead_x,
  recording_duration,
  time_at,
  view_window,
  wave_columns,
  wave_norm,
  wheel_zoom_factor,
  zoom_by,
  zoom_text,
} from "../../../src/console/wavegeom";

const SIX_MIN = 360;
const overview = Array.from({ length: 800 }, (_, i) => (i * 37) % 256);
const detail = (perSecond: number, seconds = SIX_MIN): DetailWaveform => ({
  perSecond,
  peaks: Array.from({ length: Math.round(perSecond * seconds) }, (_, i) => (i * 13) % 256),
  envelope: Array.from({ length: Math.round(perSecond * seconds) }, (_, i) => (i * 7) % 256),
});
// Seconds per column of a 1000 px drawing at this zoom over a six-minute track.
const S_at = (zoom: number) => SIX_MIN / zoom / 500;

describe("view window", () => {
  it.each([
    // duration, zoom, centre, start, end
    [SIX_MIN, 1, 100, 0, SIX_MIN],
    [0, 8, 100, 0, 0],
    [SIX_MIN, 4, 180, 135, 225],
    [SIX_MIN, 4, 10, 0, 90], // clamped at the start
    [SIX_MIN, 4, 350, 270, SIX_MIN], // clamped at the end
    [SIX_MIN, 4, Number.NaN, 0, 90],
  ])("%s s at ×%s around %s is [%s, %s]", (duration, zoom, centre, start, end) => {
    expect(view_window(duration, zoom, centre)).toEqual({ start, end });
  });

  it("takes the recording's duration from the player, else the record, else 0", () => {
    expect([recording_duration(600, 3725.5), recording_duration(null, 3725.5), recording_duration(null, null)]).toEqual([
      600, 3725.5, 0,
    ]);
  });

  it("maps x back to time inside the window", () => {
    expect(time_at(250, 1000, { start: 100, end: 200 })).toBe(125);
    expect(time_at(0, 0, { start: 0, end: 0 })).toBe(0);
  });
});

describe("zoom", () => {
  it.each([
    [1, 1.25, 1.25],
    [1, 0.8, 1],
    [60, 1.25, 64],
    [64, 1.25, 64],
    [2, 0.1, 1],
    [2, Number.NaN, 1],
  ])("%s × %s stays %s", (zoom, factor, result) => {
    expect(zoom_by(zoom, factor)).toBe(result);
  });

  it("reads one decimal below 10 and whole numbers above", () => {
    let z = 1;
    const seen = [zoom_text(z)];
    for (let i = 0; i < 11; i++) seen.push(zoom_text((z = zoom_by(z, 1.25))));
    expect(seen[1]).toBe("×1.3");
    expect(seen[11]).toBe("×12");
    expect(zoom_text(9.96)).toBe("×10.0");
  });

  it("zooms in on a wheel roll up, stronger with Ctrl", () => {
    expect(wheel_zoom_factor(-100, false)).toBeCloseTo(Math.exp(0.4));
    expect(wheel_zoom_factor(-100, true)).toBeCloseTo(Math.exp(1.2));
    expect(wheel_zoom_factor(100, false)).toBeLessThan(1);
  });
});

describe("source", () => {
  it.each([
    ["zoom 1 with detail", 1, detail(150), "overview", 800 / SIX_MIN],
    ["zoom 32 with detail", 32, detail(150), "detail", 150],
    ["zoom 32 with the mock's detail rate", 32, detail(100), "detail", 100],
    ["zoom 32 without detail", 32, null, "overview", 800 / SIX_MIN],
    ["detail at 0 per second", 32, { perSecond: 0, peaks: [1, 2], envelope: [] }, "overview", 800 / SIX_MIN],
    ["detail without bytes", 32, { perSecond: 150, peaks: [], envelope: [] }, "overview", 800 / SIX_MIN],
  ] as [string, number, DetailWaveform | null, string, number][])("%s: %s", (_, zoom, d, kind, rate) => {
    const source = choose_source(overview, overview, d, SIX_MIN, S_at(zoom));
    expect(source.kind).toBe(kind);
    expect(source.rate).toBeCloseTo(rate);
  });

  it("covers at least one bucket per column", () => {
    expect(bucket_range(1, 0.001, 150)).toEqual([150, 151]);
    expect(bucket_range(1, 0.5, 150)).toEqual([150, 225]);
  });
});

describe("columns", () => {
  const input = {
    peaks: overview,
    envelope: overview,
    detail: detail(150),
    duration: SIX_MIN,
    view: { start: 0, end: SIX_MIN },
    position: 90,
  };

  it("gives one column every 2 px, played left of the position", () => {
    const { columns } = wave_columns(input, 1000);
    expect(columns).toHaveLength(500);
    expect(columns[124]!.played).toBe(true);
    expect(columns[125]!.played).toBe(false);
    expect(columns[3]!.x).toBe(6);
  });

  it.each([
    ["empty overview peaks", { ...input, peaks: [], envelope: null, detail: null }],
    ["detail at 0 per second", { ...input, detail: { perSecond: 0, peaks: [], envelope: [] } }],
    ["detail without envelope", { ...input, view: { start: 100, end: 110 }, detail: { perSecond: 150, peaks: [200], envelope: [] } }],
    ["zero-width canvas", input],
  ])("never yields NaN: %s", (name, i) => {
    const { columns } = wave_columns(i, name === "zero-width canvas" ? 0 : 1000);
    for (const c of columns) {
      expect(Number.isFinite(c.peak)).toBe(true);
      expect(c.body === null || Number.isFinite(c.body)).toBe(true);
    }
  });

  it("skips columns past the end of the track", () => {
    const { columns } = wave_columns({ ...input, duration: 100, view: { start: 0, end: 200 } }, 1000);
    expect(columns.length).toBe(251);
  });

  it("takes the norm from the 98th percentile, 1 when there is none", () => {
    expect(wave_norm(null)).toBe(1);
    expect(wave_norm([])).toBe(1);
    expect(wave_norm(Array.from({ length: 100 }, (_, i) => (i < 98 ? 0 : 255)))).toBe(1);
    expect(wave_norm([0])).toBeCloseTo(Math.pow(10, -36 / 20));
  });
});

describe("grid", () => {
  const full = { start: 0, end: SIX_MIN };
  it("ticks every 16th bar over a full six-minute view at 128 BPM", () => {
    const ticks = grid_ticks(128, 0, SIX_MIN, full, 1000);
    // bars 0, 16, ..., 192 (1.875 s each, 360 s in all)
    expect(ticks).toHaveLength(13);
    expect(ticks.map((t) => t.height).slice(0, 5)).toEqual([8, 5, 5, 5, 8]);
  });

  it("ticks every bar past 10 px a bar", () => {
    const view = view_window(SIX_MIN, 4, 120); // bars 40 to 88
    const ticks = grid_ticks(128, 0, SIX_MIN, view, 1000);
    expect(ticks.length).toBe(49);
    expect(new Set(ticks.map((t) => t.height))).toEqual(new Set([3, 5, 8]));
    expect(ticks.every((t) => t.x % 1 === 0.5)).toBe(true);
  });

  it.each([
    ["no bpm", null],
    ["40 BPM", 40],
    ["NaN", Number.NaN],
  ])("draws no grid with %s", (_, bpm) => {
    expect(grid_ticks(bpm, 0, SIX_MIN, full, 1000)).toEqual([]);
  });

  it("counts bars from the first downbeat", () => {
    const ticks = grid_ticks(120, 0.5, SIX_MIN, { start: 0, end: 10 }, 1000);
    expect(ticks.map((t) => t.x)).toEqual([50.5, 250.5, 450.5, 650.5, 850.5]);
  });
});

describe("cues and playhead", () => {
  const view = { start: 10, end: 20 };
  it("draws a cue at the window's end and none beyond it", () => {
    expect(cue_marks([20, 20.001, 9.99, 10], view, 1000)).toEqual([
      { slot: 1, x: 1000 },
      { slot: 4, x: 0 },
    ]);
  });

  it("stands the playhead only inside the window", () => {
    expect([playhead_x(15, view, 1000), playhead_x(20, view, 1000), playhead_x(21, view, 1000)]).toEqual([500, 1000, null]);
  });

  it("marks entry starts inside the window", () => {
    expect(entry_marks([0, 12.5, 30], view, 1000)).toEqual([250]);
  });
});
