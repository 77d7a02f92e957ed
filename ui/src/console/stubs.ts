// Stand-in for the shared mix maths until they land; replaced by the real module on merge.
import type { TimelineClip, TrackInfo } from "../bridge/records";

export function envelope_amplitude(v: number): number {
  return Math.pow(10, ((v / 255) * 36 - 36) / 20);
}

export function bars_to_seconds(bars: number, bpm: number | null): number {
  return bpm !== null && bpm > 0 ? (bars * 4 * 60) / bpm : (bars / 16) * 15;
}

export interface PlacedClip {
  index: number;
  track: TrackInfo;
  mixBars: number;
  mix: number;
  start: number;
  end: number;
  from: number;
  to: number;
}

export interface Placement {
  clips: PlacedClip[];
  total: number;
}

export function place(clips: readonly TimelineClip[], tracks: ReadonlyMap<number, TrackInfo>): Placement {
  const placed: PlacedClip[] = [];
  clips.forEach((clip, index) => {
    const track = tracks.get(clip.trackId);
    if (track === undefined || track.missing || !track.duration) return;
    const duration = track.duration;
    const prev = placed[placed.length - 1];
    if (prev === undefined) {
      placed.push({ index, track, mixBars: 0, mix: 0, start: 0, end: duration, from: 0, to: duration });
      return;
    }
    const mixBars = clip.mixBars ?? 32;
    const mix = Math.min(bars_to_seconds(mixBars, prev.track.bpm), (prev.track.duration ?? 0) / 2, duration / 2);
    const start = prev.end - mix;
    prev.to = start + mix / 2;
    placed.push({ index, track, mixBars, mix, start, end: start + duration, from: start + mix / 2, to: start + duration });
  });
  return { clips: placed, total: placed[placed.length - 1]?.end ?? 0 };
}

const KEY = /^(\d{1,2})([AB])$/;

export function key_distance(a: string | null, b: string | null): number | null {
  const ma = a === null ? null : KEY.exec(a);
  const mb = b === null ? null : KEY.exec(b);
  if (!ma || !mb) return null;
  const d = Math.abs(Number(ma[1]) - Number(mb[1])) % 12;
  return Math.min(d, 12 - d) + (ma[2] === mb[2] ? 0 : 1);
}

export function key_hue(k: string | null): number {
  const m = k === null ? null : KEY.exec(k);
  return m ? ((Number(m[1]) - 1) * 30 + 160) % 360 : 0;
}

export function key_colour(k: string | null): string {
  return `hsl(${key_hue(k)} var(--key-s) var(--key-l))`;
}

export interface MixCompatibility {
  pitch: number;
  ratio: number;
  keyDistance: number | null;
}

function best_ratio(a: number, b: number): { pitch: number; ratio: number } {
  let best = { pitch: b / a - 1, ratio: 1 };
  for (const ratio of [2, 0.5]) {
    const pitch = (b * ratio) / a - 1;
    if (Math.abs(pitch) < Math.abs(best.pitch)) best = { pitch, ratio };
  }
  return best;
}

export function confident(t: TrackInfo, floor: number): boolean {
  return t.key !== null && (t.keyConfidence ?? 0) >= floor;
}

export function mix_compatibility(a: TrackInfo, b: TrackInfo, floor: number): MixCompatibility | null {
  if (a.bpm === null || b.bpm === null || a.key === null || b.key === null) return null;
  const { pitch, ratio } = best_ratio(a.bpm, b.bpm);
  if (Math.abs(pitch) > 0.04) return null;
  if (confident(a, floor) && confident(b, floor)) {
    const distance = key_distance(a.key, b.key) ?? 9;
    if (distance > 1) return null;
    return { pitch, ratio, keyDistance: distance };
  }
  return { pitch, ratio, keyDistance: null };
}

export function compare_compatibility(a: MixCompatibility, b: MixCompatibility): number {
  return (a.keyDistance ?? 1.5) - (b.keyDistance ?? 1.5) || Math.abs(a.pitch) - Math.abs(b.pitch);
}

export function tempo_text(a: number | null, b: number | null): string {
  if (a === null || b === null) return "–";
  const { pitch, ratio } = best_ratio(a, b);
  if (Math.abs(pitch) > 0.08) return `${Math.round(b)} BPM`;
  const sign = pitch > 0.0005 ? "+" : pitch < -0.0005 ? "−" : "±";
  return `${sign}${(Math.abs(pitch) * 100).toFixed(1)}%${ratio === 2 ? " ×2" : ratio === 0.5 ? " ½" : ""}`;
}

// Text formats (stand-ins).
function two(n: number): string {
  return String(n).padStart(2, "0");
}

export function clock(s: number): string {
  const t = Math.max(0, Math.floor(s));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(t % 60)}` : `${m}:${two(t % 60)}`;
}

export function length(s: number, long: boolean): string {
  if (long) return clock(s);
  const t = Math.max(0, Math.floor(s));
  return `${Math.floor(t / 60)}:${two(t % 60)}`;
}
