// Which tracks mix together: the tempo change between two tracks (allowing double and half time)
// and, where both keys are trustworthy, how far apart their keys are.
import type { TrackInfo } from "../bridge/records";
import { key_distance } from "./keys";

type Keyed = Pick<TrackInfo, "key" | "keyConfidence">;
type Mixable = Pick<TrackInfo, "bpm" | "key" | "keyConfidence">;

export type Ratio = 1 | 2 | 0.5;

export interface MixCompatibility {
  // The tempo change b needs to meet a, as a fraction (0.02 is 2 % faster).
  pitch: number;
  ratio: Ratio;
  // null when either key is too unsure to judge.
  keyDistance: number | null;
}

const RATIOS: readonly Ratio[] = [1, 2, 0.5];
const MAX_PITCH = 0.04;

// The median of the known key confidences (the upper one of an even count); 0 without any.
export function key_confidence_floor(tracks: readonly Pick<TrackInfo, "keyConfidence">[]): number {
  const all = new Float64Array(tracks.length);
  let n = 0;
  for (const t of tracks) {
    const c = t.keyConfidence;
    if (c !== null && c !== undefined) all[n++] = c;
  }
  return median_floor(all, n);
}

// The median (the upper one of an even count) of values[0..n), 0 for none, as the sorted values
// give it; `values` is reordered. A selection rather than a sort: at 50,000 tracks the sort was
// the dearest part of the library's sets before the list's first frame.
export function median_floor(values: Float64Array, n: number): number {
  if (n === 0) return 0;
  const k = Math.floor(n / 2);
  let lo = 0;
  let hi = n - 1;
  while (hi > lo) {
    const pivot = values[(lo + hi) >> 1]!;
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (values[i]! < pivot) i++;
      while (values[j]! > pivot) j--;
      if (i <= j) {
        const v = values[i]!;
        values[i++] = values[j]!;
        values[j--] = v;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else break;
  }
  const v = values[k]!;
  if (v !== 0) return v;
  // The comparisons above do not tell -0 from 0; the sort puts every -0 first.
  let below = 0;
  for (let i = 0; i < n; i++) if (values[i]! < 0 || Object.is(values[i], -0)) below++;
  return k < below ? -0 : 0;
}

export function confident(track: Keyed, floor: number): boolean {
  return track.key !== null && track.key !== undefined && (track.keyConfidence ?? 0) >= floor;
}

// The ratio of 1, 2 and 0.5 that needs the smallest tempo change (the earlier one on a tie).
export function best_ratio(a_bpm: number, b_bpm: number): { ratio: Ratio; pitch: number } {
  let best = { ratio: RATIOS[0] as Ratio, pitch: (b_bpm * 1) / a_bpm - 1 };
  for (const ratio of RATIOS.slice(1)) {
    const pitch = (b_bpm * ratio) / a_bpm - 1;
    if (Math.abs(pitch) < Math.abs(best.pitch)) best = { ratio, pitch };
  }
  return best;
}

export function mix_compatibility(a: Mixable, b: Mixable, floor: number): MixCompatibility | null {
  if (a.bpm === null || b.bpm === null || a.key === null || b.key === null) return null;
  const { ratio, pitch } = best_ratio(a.bpm, b.bpm);
  if (Math.abs(pitch) > MAX_PITCH) return null;
  if (!(confident(a, floor) && confident(b, floor))) return { pitch, ratio, keyDistance: null };
  const distance = key_distance(a.key, b.key) ?? 9;
  if (distance > 1) return null;
  return { pitch, ratio, keyDistance: distance };
}

// Best match first: the closer key (an unjudged key counts between 1 and 2), then the smaller
// tempo change.
export function compare_compatibility(x: MixCompatibility, y: MixCompatibility): number {
  const kx = x.keyDistance ?? 1.5;
  const ky = y.keyDistance ?? 1.5;
  return kx - ky || Math.abs(x.pitch) - Math.abs(y.pitch);
}
