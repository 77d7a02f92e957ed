// The geometry of a waveform drawing: the view window over the deck's duration, which waveform
// feeds the columns, the buckets under each column, the beat grid, cues and the playhead. Pure
// functions of numbers and byte lists, so that every drawing (console, inspector, recording view)
// places the same things at the same pixels.
import type { Cues, DetailWaveform } from "../bridge/records";
import { envelope_amplitude } from "../mix/mix";

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 64;
export const ZOOM_IN = 1.25;
export const ZOOM_OUT = 0.8;
// One column every this many CSS pixels.
export const COLUMN_PX = 2;
// Bars wider than this show every bar; narrower ones every 16th.
const BAR_MIN_PX = 10;

export interface ViewWindow {
  start: number;
  end: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const finite = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

export function clamp_zoom(zoom: number): number {
  return finite(zoom) ? clamp(zoom, ZOOM_MIN, ZOOM_MAX) : ZOOM_MIN;
}

// A zoom step (× 1.25, × 0.8 or the wheel's factor), kept in 1..64.
export function zoom_by(zoom: number, factor: number): number {
  return clamp_zoom(zoom * factor);
}

// The wheel's zoom factor: stronger with Ctrl (a pinch on a trackpad) than a plain vertical roll.
export function wheel_zoom_factor(deltaY: number, ctrl: boolean): number {
  return Math.exp(-deltaY * (ctrl ? 0.012 : 0.004));
}

// "×1.3", "×12": one decimal below 10, else whole.
export function zoom_text(zoom: number): string {
  return `×${zoom < 10 ? zoom.toFixed(1) : String(Math.round(zoom))}`;
}

// The recording's duration is the player's when it reports one, else the recording's own.
export function recording_duration(player: number | null, recording: number | null): number {
  if (finite(player) && player > 0) return player;
  if (finite(recording) && recording > 0) return recording;
  return 0;
}

// The window shown at `zoom`, centred on `centre` (the position when something plays, else 0)
// and kept inside [0, duration].
export function view_window(duration: number, zoom: number, centre: number): ViewWindow {
  const d = finite(duration) && duration > 0 ? duration : 0;
  if (zoom <= 1 || d === 0) return { start: 0, end: d };
  const span = d / zoom;
  const c = finite(centre) ? centre : 0;
  const start = Math.min(Math.max(0, c - span / 2), Math.max(0, d - span));
  return { start, end: start + span };
}

// The time under x of a drawing `width` wide showing `view`.
export function time_at(x: number, width: number, view: ViewWindow): number {
  const span = Math.max(0.001, view.end - view.start);
  return view.start + (width > 0 ? x / width : 0) * span;
}

export function x_of(t: number, width: number, view: ViewWindow): number {
  const span = Math.max(0.001, view.end - view.start);
  return ((t - view.start) / span) * width;
}

// The envelope level drawn at full body height: the 98th percentile of its amplitudes.
// Worked out once per envelope: the console draws the same one on every position tick, and a
// long recording's envelope holds a hundred thousand levels and more. Envelopes come from the
// back end's answers and are never changed in place.
const norms = new WeakMap<readonly number[], number>();

export function wave_norm(envelope: readonly number[] | null): number {
  if (envelope === null || envelope.length === 0) return 1;
  const known = norms.get(envelope);
  if (known !== undefined) return known;
  const amps = envelope.map(amplitude).sort((a, b) => a - b);
  const v = amps[Math.floor(0.98 * amps.length)];
  const norm = v === undefined || !(v > 0) ? 1 : v;
  norms.set(envelope, norm);
  return norm;
}

// Envelope levels are bytes: their amplitudes from a table, anything else worked out.
const AMPLITUDES = Array.from({ length: 256 }, (_, v) => envelope_amplitude(v));
function amplitude(v: number): number {
  return AMPLITUDES[v] ?? envelope_amplitude(v);
}

export interface WaveSource {
  kind: "detail" | "overview";
  peaks: readonly number[];
  envelope: readonly number[] | null;
  // Buckets per second.
  rate: number;
}

// The detail feeds the columns only when a column covers less than half an overview bucket;
// wider views read the overview. A detail without a usable rate or bytes is never chosen.
export function choose_source(
  overview: readonly number[],
  overviewEnvelope: readonly number[] | null,
  detail: DetailWaveform | null,
  duration: number,
  secondsPerColumn: number,
): WaveSource {
  const usable =
    detail !== null && finite(detail.perSecond) && detail.perSecond > 0 && detail.peaks.length > 0;
  const overviewBucket = overview.length > 0 ? duration / overview.length : Infinity;
  if (usable && secondsPerColumn < overviewBucket * 0.5) {
    return {
      kind: "detail",
      peaks: detail.peaks,
      envelope: detail.envelope.length > 0 ? detail.envelope : null,
      rate: detail.perSecond,
    };
  }
  return {
    kind: "overview",
    peaks: overview,
    envelope: overviewEnvelope !== null && overviewEnvelope.length > 0 ? overviewEnvelope : null,
    rate: duration > 0 ? overview.length / duration : 0,
  };
}

// The buckets under a column that starts at t and covers S seconds: [from, to), at least one.
export function bucket_range(t: number, S: number, rate: number): [number, number] {
  const b = Math.floor(t * rate);
  return [b, Math.max(b + 1, Math.floor((t + S) * rate))];
}

export interface WaveColumn {
  x: number;
  // Largest peak byte 0..255.
  peak: number;
  // Mean envelope amplitude, or null when the source has no envelope.
  body: number | null;
  played: boolean;
}

export interface WaveInput {
  peaks: readonly number[];
  envelope: readonly number[] | null;
  detail: DetailWaveform | null;
  duration: number;
  view: ViewWindow;
  position: number;
}

// The columns of a drawing `width` CSS px wide: one every 2 px, skipped outside the track.
export function wave_columns(input: WaveInput, width: number): { source: WaveSource; columns: WaveColumn[] } {
  const { duration, view } = input;
  const span = Math.max(0.001, view.end - view.start);
  const count = Math.floor(width / COLUMN_PX);
  const S = count > 0 ? span / count : span;
  const source = choose_source(input.peaks, input.envelope, input.detail, duration, S);
  const columns: WaveColumn[] = [];
  if (!(duration > 0) || !(source.rate > 0)) return { source, columns };
  const { peaks, envelope, rate } = source;
  for (let i = 0; i < count; i++) {
    const t = view.start + i * S;
    if (t < 0 || t > duration) continue;
    const [from, to] = bucket_range(t, S, rate);
    let peak = 0;
    let sum = 0;
    let n = 0;
    for (let b = from; b < to; b++) {
      const p = peaks[b] ?? 0;
      if (p > peak) peak = p;
      if (envelope !== null) {
        const e = envelope[b];
        if (e !== undefined) {
          sum += amplitude(e);
          n++;
        }
      }
    }
    columns.push({
      x: COLUMN_PX * i,
      peak,
      body: envelope === null ? null : n > 0 ? sum / n : 0,
      played: t < input.position,
    });
  }
  return { source, columns };
}

// Half heights of a column's two bars in a drawing `height` px high.
export function peak_half(peak: number, height: number): number {
  return Math.max(1, (peak / 255) * (height / 2 - 2));
}

export function body_half(body: number, norm: number, height: number): number {
  return Math.max(1, Math.min(1, (body / norm) * 0.85) * (height / 2 - 2));
}

export type TickKind = "big" | "phrase" | "bar";

export interface GridTick {
  x: number;
  // Drawn this high from the top and from the bottom.
  height: number;
  kind: TickKind;
}

// Beat-grid ticks: every bar when a bar is wider than 10 px, else every 16th; taller at multiples
// of 16 and 64 bars from the first downbeat.
export function grid_ticks(
  bpm: number | null,
  firstDownbeat: number | null,
  duration: number,
  view: ViewWindow,
  width: number,
): GridTick[] {
  if (!finite(bpm) || bpm <= 40 || !(duration > 0)) return [];
  const span = Math.max(0.001, view.end - view.start);
  const bar = 240 / bpm;
  const step = (bar / span) * width > BAR_MIN_PX ? 1 : 16;
  const o = finite(firstDownbeat) ? firstDownbeat : 0;
  const last = Math.min(duration, view.end);
  const ticks: GridTick[] = [];
  for (let k = Math.max(0, Math.ceil((view.start - o) / bar / step) * step); o + k * bar <= last; k += step) {
    const kind: TickKind = k % 64 === 0 ? "big" : k % 16 === 0 ? "phrase" : "bar";
    ticks.push({
      x: Math.round(x_of(o + k * bar, width, view)) + 0.5,
      height: kind === "big" ? 8 : kind === "phrase" ? 5 : 3,
      kind,
    });
  }
  return ticks;
}

export interface CueMark {
  slot: number;
  x: number;
}

// The set cues inside the window, the window's ends included.
export function cue_marks(cues: Cues | readonly (number | null)[], view: ViewWindow, width: number): CueMark[] {
  const marks: CueMark[] = [];
  cues.forEach((t, i) => {
    if (finite(t) && t >= view.start && t <= view.end) {
      marks.push({ slot: i + 1, x: Math.round(x_of(t, width, view)) });
    }
  });
  return marks;
}

// The playhead's left edge, or null when the position is outside the window.
export function playhead_x(position: number, view: ViewWindow, width: number): number | null {
  if (!finite(position) || position < view.start || position > view.end) return null;
  return x_of(position, width, view);
}

// Marks at the starts of a recording's tracklist entries inside the window.
export function entry_marks(starts: readonly number[], view: ViewWindow, width: number): number[] {
  return starts.filter((t) => finite(t) && t >= view.start && t <= view.end).map((t) => x_of(t, width, view));
}

// How many of a spectrum column's `rows` dots a band value 0..255 lights, from the bottom; the dot
// in row j (0 at the top) is lit when rows - j <= lit.
export function spectrum_lit(value: number, rows: number): number {
  const v = Number.isFinite(value) ? Math.min(255, Math.max(0, value)) : 0;
  return Math.round((v / 255) * rows);
}
