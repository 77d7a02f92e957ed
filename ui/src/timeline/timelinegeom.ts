// The timeline's rules as pure functions: where a dropped track goes, how a dragged join changes
// its mix length, the ruler, the energy curve, the mini waveforms, the NEXT AFTER suggestions and
// the name a saved set gets. The panel only draws what these return and sends the clip lists.
import type { Similar, TimelineClip, TrackInfo } from "../bridge/records";
import { count, grouped } from "../format";
import {
  compare_compatibility,
  mix_compatibility,
  type MixCompatibility,
  type PlacedClip,
  type Placement,
} from "../mix/mix";

export const TL_ZOOM_MIN = 1;
export const TL_ZOOM_MAX = 24;
export const TL_ZOOM_STEP = 1.5;
export const MIX_BARS_MAX = 64;
// The chip shows its texts only when the clip starts at least this far after the previous one.
export const CHIP_ROOM_PX = 84;
const RULER_MIN_PX = 56;
const RULER_STEPS_MIN = [1, 2, 5, 10, 15, 30, 60];
const DEFAULT_BPM = 120;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function clamp_tl_zoom(z: number): number {
  return Number.isFinite(z) ? clamp(z, TL_ZOOM_MIN, TL_ZOOM_MAX) : TL_ZOOM_MIN;
}

// Pixels per second: the whole set fills the lane at zoom 1.
export function pixels_per_second(width: number, total: number, zoom: number): number {
  return total > 0 && width > 0 ? (width / total) * zoom : 0;
}

// The set time under x.
export function time_at_x(x: number, S: number): number {
  return S > 0 ? x / S : 1;
}

const middle = (c: PlacedClip) => (c.from + c.to) / 2;

// The first placed clip (of another track than `except`) whose middle lies past r.
function first_after(placement: Placement, r: number, except: number | null): PlacedClip | undefined {
  return placement.clips.find((c) => c.track.id !== except && middle(c) > r);
}

// The clips with `trackId` dropped at set time r, or null when the order stays as it was (then
// nothing is sent and the clip keeps its mix length). A moved clip starts again at the default.
export function insert_track(
  clips: readonly TimelineClip[],
  placement: Placement,
  trackId: number,
  r: number,
): TimelineClip[] | null {
  const rest = clips.filter((c) => c.trackId !== trackId);
  const before = first_after(placement, r, trackId);
  // Its place among the other clips: as many of them as come before that clip.
  const at =
    before === undefined ? rest.length : clips.slice(0, before.index).filter((c) => c.trackId !== trackId).length;
  const next = [...rest];
  next.splice(at, 0, { trackId, mixBars: null });
  return same_order(clips, next) ? null : next;
}

function same_order(a: readonly TimelineClip[], b: readonly TimelineClip[]): boolean {
  return a.length === b.length && a.every((c, i) => c.trackId === b[i]!.trackId);
}

// Where the insertion marker stands while something is dragged over the lane at set time r.
export function marker_x(placement: Placement, r: number, S: number): number {
  const before = first_after(placement, r, null);
  return (before === undefined ? placement.total : before.from) * S;
}

// `trackId` right after the first clip of `anchorId`, or at the end when the anchor is not there.
export function insert_after(clips: readonly TimelineClip[], anchorId: number, trackId: number): TimelineClip[] {
  const at = clips.findIndex((c) => c.trackId === anchorId);
  const next = [...clips];
  next.splice(at < 0 ? next.length : at + 1, 0, { trackId, mixBars: null });
  return next;
}

// The clip list without the clip at `index`.
export function remove_at(clips: readonly TimelineClip[], index: number): TimelineClip[] {
  return clips.filter((_, i) => i !== index);
}

// The clip list with the mix into the clip at `index` set to `mixBars`.
export function with_mix(clips: readonly TimelineClip[], index: number, mixBars: number): TimelineClip[] {
  return clips.map((c, i) => (i === index ? { trackId: c.trackId, mixBars } : c));
}

// A join being dragged: the bars at the press, lengthened by dragging left at the outgoing
// track's tempo (120 without one). `raw` is the exact reading, `bars` what is shown and stored.
export function mix_drag(
  pressBars: number,
  pressX: number,
  x: number,
  S: number,
  outgoingBpm: number | null,
): { raw: number; bars: number } {
  const bpm = outgoingBpm !== null && outgoingBpm > 0 ? outgoingBpm : DEFAULT_BPM;
  const raw = S > 0 ? pressBars + ((pressX - x) / S) * (bpm / 240) : pressBars;
  return { raw, bars: clamp(Math.round(raw / 4) * 4, 0, MIX_BARS_MAX) };
}

// Ruler step in seconds: the first step at least 56 px wide.
export function ruler_step(S: number): number {
  const minutes = RULER_STEPS_MIN.find((m) => m * 60 * S >= RULER_MIN_PX) ?? 60;
  return minutes * 60;
}

export function ruler_marks(total: number, S: number): number[] {
  const step = ruler_step(S);
  const marks: number[] = [];
  for (let t = 0; t <= total; t += step) marks.push(t);
  return marks;
}

// Where the playhead may be dragged to: inside the placed set.
export function clamp_playhead(x: number, placement: Placement, S: number): number {
  return clamp(x, 0, Math.max(0, placement.total * S - 1));
}

// The placed clip that plays at set time t, and the track time there.
export function clip_at(placement: Placement, t: number): { clip: PlacedClip; at: number } | null {
  const clip = placement.clips.find((c) => c.from <= t && t < c.to);
  return clip === undefined ? null : { clip, at: t - clip.start };
}

// The track time under x of a clip block `width` px wide.
export function clip_time(clip: PlacedClip, x: number, width: number): number {
  return clip.from - clip.start + (width > 0 ? x / width : 0) * (clip.to - clip.from);
}

export interface EnergyPoint {
  x: number;
  y: number;
}

// Two points per clip with an energy score, inset from its ends; 1 at the bottom, 10 at the top.
export function energy_points(
  placement: Placement,
  energy: ReadonlyMap<number, number>,
  S: number,
): EnergyPoint[] {
  const points: EnergyPoint[] = [];
  for (const c of placement.clips) {
    const e = energy.get(c.track.id);
    if (e === undefined) continue;
    const inset = Math.min(20, (c.to - c.from) * 0.12);
    const y = 10 + (1 - e / 10) * 76;
    points.push({ x: (c.from + inset) * S, y }, { x: (c.to - inset) * S, y });
  }
  return points;
}

export interface Bar {
  x: number;
  height: number;
}

function peak_at(peaks: readonly number[], t: number, duration: number): number {
  const n = peaks.length;
  if (n === 0 || !(duration > 0)) return 0;
  const i = clamp(Math.floor((t / duration) * n), 0, n - 1);
  const v = peaks[i] ?? 0;
  return Number.isFinite(v) ? v / 255 : 0;
}

// The clip's mini waveform: a 2 px bar every 3 px for the stretch [t0, t1] of the track.
export function mini_wave(
  peaks: readonly number[],
  duration: number,
  t0: number,
  t1: number,
  width: number,
): Bar[] {
  const bars: Bar[] = [];
  if (peaks.length === 0 || !(duration > 0)) return bars;
  for (let x = 0; x < width; x += 3) {
    const t = t0 + (x / width) * (t1 - t0);
    bars.push({ x, height: Math.max(1, peak_at(peaks, t, duration) * 26) });
  }
  return bars;
}

// The mix preview of a join: the outgoing track's last `mix` seconds over the incoming track's
// first, a bar every 3 px each.
export function mix_preview(
  outgoing: { peaks: readonly number[]; duration: number },
  incoming: { peaks: readonly number[]; duration: number },
  mix: number,
  width: number,
): { x: number; up: number; down: number }[] {
  const bars: { x: number; up: number; down: number }[] = [];
  for (let x = 0; x < width; x += 3) {
    const s = x / width;
    const up = peak_at(outgoing.peaks, outgoing.duration - mix + s * mix, outgoing.duration);
    const down = peak_at(incoming.peaks, s * mix, incoming.duration);
    bars.push({ x, up: Math.max(1, up * 15), down: Math.max(1, down * 15) });
  }
  return bars;
}

// Whether a join's chip shows only its LED: too little room since the previous clip's start.
export function chip_collapsed(prev: PlacedClip, clip: PlacedClip, S: number, dragged: boolean): boolean {
  return !dragged && (clip.start - prev.start) * S < CHIP_ROOM_PX;
}

// The anchor of NEXT AFTER: the last selected track that is on the timeline, else the last clip.
export function anchor_of(lastSelectedOnTimeline: number | null, placement: Placement): TrackInfo | null {
  if (lastSelectedOnTimeline !== null) {
    const clip = placement.clips.find((c) => c.track.id === lastSelectedOnTimeline);
    if (clip !== undefined) return clip.track;
  }
  return placement.clips[placement.clips.length - 1]?.track ?? null;
}

export interface Suggestion {
  track: TrackInfo;
  tier: 0 | 1 | 2;
  score: number;
  compat: MixCompatibility | null;
}

export const SUGGESTIONS = 5;

// What to play after the anchor: pool tracks that are not on the timeline, present and with a
// duration; by tier (key judged compatible, tempo only, neither), then similarity, then the
// compatibility order; five of them.
export function next_after(
  anchor: TrackInfo,
  pool: readonly TrackInfo[],
  clips: readonly TimelineClip[],
  similar: readonly Similar[],
  floor: number,
): Suggestion[] {
  const placed = new Set(clips.map((c) => c.trackId));
  const scores = new Map(similar.map((s) => [s.id, s.score]));
  const candidates: Suggestion[] = [];
  for (const track of pool) {
    if (placed.has(track.id) || track.missing || !(track.duration !== null && track.duration > 0)) continue;
    const compat = mix_compatibility(anchor, track, floor);
    const tier = compat === null ? 2 : compat.keyDistance !== null ? 0 : 1;
    candidates.push({ track, tier, score: scores.get(track.id) ?? 0, compat });
  }
  candidates.sort(
    (a, b) =>
      a.tier - b.tier ||
      b.score - a.score ||
      (a.compat !== null && b.compat !== null ? compare_compatibility(a.compat, b.compat) : 0),
  );
  return candidates.slice(0, SUGGESTIONS);
}

const DAY = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short" });

// A saved set's name: the crate's name up to " · ", today's day and month, and a number when a
// saved set already has that name.
export function save_name(crateName: string, taken: readonly string[], today: Date): string {
  const base = `${crateName.split(" · ")[0]} · ${DAY.format(today)}`;
  const names = new Set(taken);
  if (!names.has(base)) return base;
  let n = 2;
  while (names.has(`${base} ${n}`)) n++;
  return `${base} ${n}`;
}

// The head's readout parts: the set's length, how many of the crate's tracks are placed and the
// tempo range of the placed ones.
export function head_parts(
  placement: Placement,
  crateSize: number,
  clock: (s: number) => string,
): string[] {
  const parts = [clock(placement.total), `${grouped(placement.clips.length)} OF ${count(crateSize, "TRACK")}`];
  const bpms = placement.clips.flatMap((c) => (c.track.bpm !== null ? [Math.round(c.track.bpm)] : []));
  if (bpms.length > 0) parts.push(`${Math.min(...bpms)}–${Math.max(...bpms)} BPM`);
  return parts;
}
