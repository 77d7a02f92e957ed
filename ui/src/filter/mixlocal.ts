// Stand-in for the shared mix maths until that module lands; replaced by its imports then.
import type { TrackInfo } from "../bridge/records";

export const ROLES = ["opener", "warm-up", "padding", "banger", "breather", "closer"] as const;
export const MOODS: ReadonlyArray<readonly [string, number]> = [
  ["dark", 268],
  ["deep", 222],
  ["hypnotic", 292],
  ["chill", 186],
  ["sunny", 44],
  ["euphoric", 328],
];
export const FLAG_REASONS = ["check", "wrong bpm", "wrong key", "bad audio", "bad tags", "duplicate", "remove"];
export const KEYS: string[] = Array.from({ length: 24 }, (_, i) => `${1 + (i >> 1)}${i % 2 ? "B" : "A"}`);

export function parse_key(k: string | null): { n: number; letter: string } | null {
  const m = k === null ? null : /^(\d{1,2})([AB])$/.exec(k);
  return m ? { n: Number(m[1]), letter: m[2]! } : null;
}
export function key_distance(a: string | null, b: string | null): number | null {
  const x = parse_key(a);
  const y = parse_key(b);
  if (!x || !y) return null;
  const d = Math.abs(x.n - y.n) % 12;
  return Math.min(d, 12 - d) + (x.letter === y.letter ? 0 : 1);
}
export function key_hue(k: string | null): number {
  const p = parse_key(k);
  return p ? ((p.n - 1) * 30 + 160) % 360 : 0;
}
export const key_colour = (k: string | null) => `hsl(${key_hue(k)} var(--key-s) var(--key-l))`;
export function mix_compatibility(a: TrackInfo, b: TrackInfo, floor: number) {
  if (a.bpm === null || b.bpm === null || a.key === null || b.key === null) return null;
  let best = { ratio: 1, pitch: Infinity };
  for (const ratio of [1, 2, 0.5]) {
    const pitch = (b.bpm * ratio) / a.bpm - 1;
    if (Math.abs(pitch) < Math.abs(best.pitch)) best = { ratio, pitch };
  }
  if (Math.abs(best.pitch) > 0.04) return null;
  const conf = (t: TrackInfo) => t.key !== null && (t.keyConfidence ?? 0) >= floor;
  let keyDistance: number | null = null;
  if (conf(a) && conf(b)) {
    const d = key_distance(a.key, b.key) ?? 9;
    if (d > 1) return null;
    keyDistance = d;
  }
  return { pitch: best.pitch, ratio: best.ratio, keyDistance };
}
export const normalise_tag = (t: string) => t.trim().toLowerCase().replace(/\s+/g, "-");
export function tag_colour(tag: string): string {
  const mood = MOODS.find(([m]) => m === tag);
  if (mood) return `hsl(${mood[1]} 80% 64%)`;
  return (ROLES as readonly string[]).includes(tag) ? "var(--accent)" : "var(--tag-own)";
}
