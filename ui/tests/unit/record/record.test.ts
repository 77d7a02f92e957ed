import { afterEach, describe, expect, it, vi } from "vitest";
import type { InputDevice } from "../../../src/bridge/records";
import { INPUTS } from "../../../src/preview/recording";
import {
  format_text,
  has_pairs,
  input_label,
  input_to_open,
  lost_text,
  meter_level,
  pair_channels,
  pair_count,
  pair_label,
  pair_to_use,
  side_channels,
  take_file_text,
  take_name,
} from "../../../src/record/record";

afterEach(() => {
  vi.useRealTimers();
});

describe("the take name", () => {
  it.each([
    // local clock, name
    [[2026, 0, 5, 7, 3], "Set 2026-01-05 07.03"],
    [[2026, 11, 31, 23, 59], "Set 2026-12-31 23.59"],
    [[2026, 5, 28, 0, 0], "Set 2026-06-28 00.00"],
    [[987, 2, 9, 9, 9], "Set 0987-03-09 09.09"],
  ] as [[number, number, number, number, number], string][])("at %j reads %s", (fields, want) => {
    vi.useFakeTimers();
    const [y, mo, d, h, mi] = fields;
    const at = new Date(2000, 0, 1);
    at.setFullYear(y, mo, d);
    at.setHours(h, mi, 41, 500);
    vi.setSystemTime(at);
    expect(take_name(new Date())).toBe(want);
  });
});

const mic: InputDevice = { name: "MacBook Pro Microphone", channels: 1, rate: 48000 };
const xone: InputDevice = { name: "XONE 96 USB 1", channels: 12, rate: 44100 };
const device = (name: string, channels = 2): InputDevice => ({ name, channels, rate: 48000 });

describe("the input to open", () => {
  it.each([
    ["the preview's inputs, nothing remembered: the mixer", INPUTS, undefined, "XONE 96 USB 1"],
    ["a remembered listed input wins", [mic, xone], "MacBook Pro Microphone", "MacBook Pro Microphone"],
    ["a remembered input no longer listed: the mixer", [mic, xone], "DJM-900NXS2", "XONE 96 USB 1"],
    ["no mixer-like name: none", [mic, device("USB Audio CODEC")], undefined, null],
    ["a mono mixer-like input is passed over", [device("XONE:23 mono", 1), device("Built-in")], undefined, null],
    ["the first of two mixers", [device("DJM-250MK2"), device("Model 1 USB", 16)], undefined, "DJM-250MK2"],
    ["names matched ignoring case", [device("pioneer djm-s11")], undefined, "pioneer djm-s11"],
    ["Allen & Heath's short form", [mic, device("A&H ZEDi-10")], undefined, "A&H ZEDi-10"],
    ["RMX and V10", [device("Reloop RMX-95"), device("V10 USB")], undefined, "Reloop RMX-95"],
    ["no inputs", [], "XONE 96 USB 1", null],
  ] as [string, InputDevice[], string | undefined, string | null][])("%s", (_, inputs, remembered, want) => {
    expect(input_to_open(inputs, remembered)).toBe(want);
  });

  it("labels an option with its channels and kHz", () => {
    expect([mic, xone].map(input_label)).toEqual([
      "MacBook Pro Microphone · 1 ch · 48 kHz",
      "XONE 96 USB 1 · 12 ch · 44.1 kHz",
    ]);
  });
});

describe("pairs and the channels each meter follows", () => {
  it("gives a 12-channel input six keys, 1–2 to 11–12, each metering its two channels", () => {
    const n = pair_count(12);
    expect(has_pairs(12)).toBe(true);
    expect(Array.from({ length: n }, (_, i) => pair_label(i))).toEqual(["1–2", "3–4", "5–6", "7–8", "9–10", "11–12"]);
    expect(pair_channels(1)).toEqual([2, 3]);
    expect(pair_channels(5)).toEqual([10, 11]);
  });

  it.each([
    // channels, pair, pairs, keys shown, L, R
    [12, 1, 6, true, [2], [3]],
    [12, 5, 6, true, [10], [11]],
    [1, 0, 1, false, [0], [0]],
    [2, 0, 1, false, [0], [1]],
    // The last key of an odd input: its second channel is not there, so R shows the first.
    [3, 1, 2, true, [2], [2]],
    // A remembered pair beyond a smaller input stays inside it.
    [2, 3, 1, false, [1], [1]],
    [0, 0, 1, false, [0], [0]],
  ])("with %i channels and pair %i", (channels, pair, pairs, keys, left, right) => {
    expect(pair_count(channels)).toBe(pairs);
    expect(has_pairs(channels)).toBe(keys);
    expect(side_channels(pair, channels)).toEqual({ left, right });
  });

  it.each<[number | undefined, number, number]>([
    // remembered, channels, used
    [undefined, 12, 0],
    [5, 12, 5],
    [6, 12, 0],
    [3, 2, 0],
    [1, 3, 1],
    [1, 1, 0],
    [2, 0, 0],
    [1.5, 12, 0],
    [-1, 12, 0],
  ])("remembered pair %s on %i channels records pair %i", (remembered, channels, used) => {
    expect(pair_to_use(remembered, channels)).toBe(used);
  });

  it("offers a 3-channel input the key 3–4, which the recorder refuses", () => {
    expect(Array.from({ length: pair_count(3) }, (_, i) => pair_label(i))).toEqual(["1–2", "3–4"]);
  });

  it.each([
    // levels, channels, level
    [[0.1, 0.5, 0.9, 0.2], [2, 3], 0.9],
    [[0.1, 0.5], [0], 0.1],
    // Fewer channels than the meter follows: the missing count 0.
    [[0.4, 0.6], [2, 3], 0],
    [[0.4, 0.6, 0.3], [2, 3], 0.3],
    [[], [0], 0],
    [[Number.NaN, 0.2], [0, 1], 0.2],
  ])("levels %j over channels %j read %s", (levels, channels, want) => {
    expect(meter_level(levels, channels)).toBe(want);
  });
});

describe("the screen's texts", () => {
  it.each([
    [96_000, 48_000, "The disk fell behind: 2000 ms lost"],
    [96_000, 0, "The disk fell behind: 2000 ms lost"],
    [44_100, 44_100, "The disk fell behind: 1000 ms lost"],
    [1, 44_100, "The disk fell behind: 0 ms lost"],
    [70, 48_000, "The disk fell behind: 1 ms lost"],
  ])("%i dropped frames at %i Hz", (dropped, rate, want) => {
    expect(lost_text(dropped, rate)).toBe(want);
  });

  it.each([
    [44_100, "44.1 kHz · 24-bit"],
    [48_000, "48 kHz · 24-bit"],
    [0, null],
  ])("a rate of %i Hz without a take reads %s", (rate, want) => {
    expect(format_text(rate)).toBe(want);
  });

  it("shows the take's file name in capitals", () => {
    expect(take_file_text("/home/me/Music/tavik Recordings/Set 2026-06-28 21.05.wav")).toBe("SET 2026-06-28 21.05.WAV");
  });
});
