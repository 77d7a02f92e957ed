import { describe, expect, it } from "vitest";
import { draw_spectrum, draw_waveform, type WaveformPicture } from "../../../src/console/draw";
import { spectrum_lit } from "../../../src/console/wavegeom";

// A canvas whose context records every call, so that what a drawing would paint can be checked.
function recording_canvas(width: number) {
  const calls: { name: string; args: unknown[] }[] = [];
  const ctx = new Proxy(
    {},
    {
      get: (_, name: string) => (...args: unknown[]) => void calls.push({ name, args }),
      set: (_, name: string, value: unknown) => (calls.push({ name: `=${name}`, args: [value] }), true),
    },
  );
  const canvas = document.createElement("canvas");
  Object.defineProperty(canvas, "clientWidth", { value: width });
  canvas.getContext = (() => ctx) as never;
  document.body.append(canvas);
  return { canvas, calls };
}

const numbers = (calls: { args: unknown[] }[]) => calls.flatMap((c) => c.args.filter((a) => typeof a === "number"));

const base: WaveformPicture = {
  peaks: Array(800).fill(128),
  envelope: Array(800).fill(100),
  detail: null,
  duration: 300,
  view: { start: 0, end: 300 },
  position: 100,
  bpm: 128,
  firstDownbeat: 0,
  cues: [10, null, 300, 301],
};

describe("waveform drawing", () => {
  it.each([
    ["the demo picture", base],
    ["empty overview peaks", { ...base, peaks: [], envelope: null }],
    ["a detail at 0 per second", { ...base, view: { start: 0, end: 10 }, detail: { perSecond: 0, peaks: [], envelope: [] } }],
    ["a detail without bytes", { ...base, view: { start: 0, end: 10 }, detail: { perSecond: 150, peaks: [], envelope: [] } }],
    ["a NaN position and bpm", { ...base, position: Number.NaN, bpm: Number.NaN }],
    ["no envelope", { ...base, envelope: null }],
  ])("paints no NaN and throws nothing with %s", (_, picture) => {
    const { canvas, calls } = recording_canvas(500);
    expect(() => draw_waveform(canvas, picture, 56)).not.toThrow();
    expect(numbers(calls).every(Number.isFinite)).toBe(true);
  });

  it("paints nothing but the clearing while the duration is not positive", () => {
    for (const duration of [0, -1, Number.NaN]) {
      const { canvas, calls } = recording_canvas(500);
      draw_waveform(canvas, { ...base, duration }, 56);
      expect(calls.filter((c) => c.name === "fillRect")).toEqual([]);
    }
  });

  it("draws a cue at the window's end with its square and digit, none beyond", () => {
    const { canvas, calls } = recording_canvas(500);
    draw_waveform(canvas, base, 56);
    const texts = calls.filter((c) => c.name === "fillText").map((c) => c.args);
    expect(texts).toEqual([
      ["1", 17 + 3, 9.5], // round(10 / 300 × 500) = 17
      ["3", 503, 9.5],
    ]);
    expect(calls.some((c) => c.name === "=font" && c.args[0] === "700 9px ui-monospace, monospace")).toBe(true);
  });
});

describe("spectrum", () => {
  it.each([
    [0, 14, 0],
    [255, 14, 14],
    [128, 8, 4],
    [300, 8, 8],
    [-5, 8, 0],
    [Number.NaN, 8, 0],
  ])("band %s over %s rows lights %s dots from the bottom", (v, rows, lit) => {
    expect(spectrum_lit(v, rows)).toBe(lit);
  });

  it("starts from all dots off and draws 32 columns of rows", () => {
    const { canvas, calls } = recording_canvas(320);
    draw_spectrum(canvas, new Array(32).fill(0), 8, 7);
    expect(calls.filter((c) => c.name === "arc")).toHaveLength(32 * 8);
    const radius = calls.find((c) => c.name === "arc")!.args[2];
    expect(radius).toBeCloseTo(0.24 * 7);
  });
});
