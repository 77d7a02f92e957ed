import { describe, expect, it } from "vitest";
import * as meter from "../../../src/inspector/meters";

type File = { path: string; size: number; duration: number | null; cutoffHz: number | null };
const file: File = { path: "/m/a/Track.mp3", size: 12_000_000, duration: 300, cutoffHz: 20000 };

describe("QUALITY", () => {
  it.each<[string, Partial<File>, number | null, string, string]>([
    ["a 320 kbps file", {}, 1, "320k", "MP3 · 320 kbps average · audible up to 20.0 kHz"],
    ["no duration", { duration: null }, 1, "–", "MP3 · audible up to 20.0 kHz"],
    ["a zero duration", { duration: 0 }, 1, "–", "MP3 · audible up to 20.0 kHz"],
    ["a cutoff of 14 kHz", { cutoffHz: 14000 }, 0, "320k", "MP3 · 320 kbps average · audible up to 14.0 kHz"],
    ["a cutoff of 16.5 kHz", { cutoffHz: 16500 }, 2500 / 6000, "320k", "MP3 · 320 kbps average · audible up to 16.5 kHz"],
    ["no cutoff yet", { cutoffHz: null }, null, "320k", "MP3 · 320 kbps average · bandwidth not measured yet"],
    ["a file without extension", { path: "/m/README" }, 1, "320k", "320 kbps average · audible up to 20.0 kHz"],
  ])("%s", (_, change, value, readout, tooltip) => {
    const got = meter.quality({ ...file, ...change });
    if (value === null) expect(got.value).toBeNull();
    else expect(got.value).toBeCloseTo(value);
    expect(got.readout).toBe(readout);
    expect(got.tooltip).toBe(tooltip);
  });
});

describe("the other meters", () => {
  it.each<[string, meter.MeterReading, number | null, string]>([
    ["LUFS -6", meter.level(-6), 1, "-6.0"],
    ["LUFS -8", meter.level(-8), 0.8, "-8.0"],
    ["no loudness", meter.level(null), null, "–"],
    ["energy 7", meter.energy(7), 0.7, "7"],
    ["no energy score", meter.energy(null), null, "–"],
    ["a 5 kHz centroid", meter.brightness(5000), 1, "5.0k"],
    ["a 2.24 kHz centroid", meter.brightness(2236), 0.5, "2.2k"],
    ["no centroid", meter.brightness(null), null, "–"],
    ["7 dB of dynamics", meter.dynamics(7.4), 7.4 / 14, "7 dB"],
    ["no envelope", meter.dynamics(null), null, "–"],
  ])("%s", (_, got, value, readout) => {
    if (value === null) expect(got.value).toBeNull();
    else expect(got.value).toBeCloseTo(value, 3);
    expect(got.readout).toBe(readout);
  });

  it("draws only the loudness meter's top three LEDs hot", () => {
    expect([meter.quality(file), meter.level(-6), meter.energy(1), meter.brightness(1), meter.dynamics(1)].map((m) => m.hot)).toEqual([0, 3, 0, 0, 0]);
  });
});
