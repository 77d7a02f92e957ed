// The record sheet's rules as plain functions: the take's name, which input to open, the stereo
// pairs of an input, the channels each meter follows and the texts the sheet shows.
import type { InputDevice } from "../bridge/records";

const two = (n: number) => String(n).padStart(2, "0");

// "Set 2026-06-28 21.05", from the local clock.
export function take_name(now: Date): string {
  const day = `${String(now.getFullYear()).padStart(4, "0")}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  return `Set ${day} ${two(now.getHours())}.${two(now.getMinutes())}`;
}

// Names DJ mixers' USB interfaces go by. A fixed expression: never built from typed text.
export const MIXER_NAME = /xone|djm|mixer|model 1|rmx|v10|a&h|allen/i;

// The input the sheet opens: the remembered one while it is listed, else the first mixer-like
// input with at least two channels, else none (the back end then opens its default).
export function input_to_open(inputs: readonly InputDevice[], remembered: string | undefined): string | null {
  if (remembered !== undefined && inputs.some((i) => i.name === remembered)) return remembered;
  return inputs.find((i) => i.channels >= 2 && MIXER_NAME.test(i.name))?.name ?? null;
}

// The option text of an input: "XONE 96 USB 1 · 12 ch · 44.1 kHz".
export function input_label(input: InputDevice): string {
  return `${input.name} · ${input.channels} ch · ${input.rate / 1000} kHz`;
}

export function pair_count(channels: number): number {
  return Math.max(1, Math.ceil(channels / 2));
}

// The pair keys show only for inputs of more than two channels.
export function has_pairs(channels: number): boolean {
  return channels > 2;
}

// The pair a take records: the remembered one while the input has it, else the first (a pair
// remembered from a larger input would only be refused by the recorder).
export function pair_to_use(remembered: number | undefined, channels: number): number {
  const pair = remembered ?? 0;
  return Number.isInteger(pair) && pair >= 0 && pair < pair_count(channels) ? pair : 0;
}

// The key of pair i: "1–2", "3–4", …
export function pair_label(pair: number): string {
  return `${2 * pair + 1}–${2 * pair + 2}`;
}

// The channels a pair key's meter follows.
export function pair_channels(pair: number): number[] {
  return [2 * pair, 2 * pair + 1];
}

// The channels the L and R meters follow for a pair: both sides kept inside the input, so a mono
// input shows its one channel on both.
export function side_channels(pair: number, channels: number): { left: number[]; right: number[] } {
  const last = Math.max(0, channels - 1);
  const p = Math.min(2 * pair, last);
  return { left: [p], right: [Math.min(p + 1, last)] };
}

// A meter's level: the loudest of its channels; a channel the event lacks counts 0.
export function meter_level(levels: readonly number[], channels: readonly number[]): number {
  let level = 0;
  for (const c of channels) {
    const v = levels[c];
    if (v !== undefined && Number.isFinite(v) && v > level) level = v;
  }
  return level;
}

// Milliseconds of sound lost to a disk that fell behind; an unknown rate counts as 48 kHz.
export function lost_ms(dropped: number, rate: number): number {
  return Math.round((dropped / (rate > 0 ? rate : 48000)) * 1000);
}

export function lost_text(dropped: number, rate: number): string {
  return `The disk fell behind: ${lost_ms(dropped, rate)} ms lost`;
}

// Without a take, what a take would be: "44.1 kHz · 24-bit"; nothing while no rate is known.
export function format_text(rate: number): string | null {
  return rate > 0 ? `${rate / 1000} kHz · 24-bit` : null;
}

// The take's file name as the screen shows it: "SET 2026-06-28 21.05.WAV".
export function take_file_text(path: string): string {
  return (path.split("/").pop() ?? path).toUpperCase();
}
