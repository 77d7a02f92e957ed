// How loud and busy a track is against the rest of the library: a score of 1 to 10 ranked over
// loudness, onset rate, brightness and tempo, and the spread of its loudness envelope.
import type { TrackInfo } from "../bridge/records";

type Scored = Pick<TrackInfo, "id" | "lufs" | "onsetRate" | "brightness" | "bpm">;

// Each value's place in the ascending order, spread over 0..1; equal values keep their order.
// The typed array's own numeric sort, then a binary search per value: several times quicker than
// sorting indices with a comparator, which matters at 50,000 tracks.
function ranks(values: Float64Array): Float64Array {
  const n = values.length;
  const sorted = values.slice().sort();
  // How many earlier values equal to sorted[k] took places from k on.
  const taken = new Int32Array(n);
  const span = Math.max(1, n - 1);
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const v = values[i] as number;
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if ((sorted[mid] as number) < v) lo = mid + 1;
      else hi = mid;
    }
    out[i] = (lo + (taken[lo] as number)++) / span;
  }
  return out;
}

// Track id -> score 1..10; tracks lacking any of the four values have none.
export function energy_scores(tracks: readonly Scored[]): Map<number, number> {
  const part = tracks.filter(
    (t) => t.lufs !== null && t.onsetRate !== null && t.brightness !== null && t.bpm !== null,
  );
  const n = part.length;
  // Plain loops over typed arrays: Float64Array.from with a mapping function is many times slower.
  const lufs = new Float64Array(n);
  const onset = new Float64Array(n);
  const bright = new Float64Array(n);
  const bpm = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const t = part[i] as Scored;
    lufs[i] = t.lufs as number;
    onset[i] = t.onsetRate as number;
    bright[i] = t.brightness as number;
    bpm[i] = t.bpm as number;
  }
  const rl = ranks(lufs);
  const ro = ranks(onset);
  const rb = ranks(bright);
  const rt = ranks(bpm);
  const combined = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    combined[i] =
      0.35 * (rl[i] as number) + 0.35 * (ro[i] as number) + 0.15 * (rb[i] as number) + 0.15 * (rt[i] as number);
  }
  const overall = ranks(combined);
  const scores = new Map<number, number>();
  for (let i = 0; i < n; i++) {
    scores.set((part[i] as Scored).id, 1 + Math.min(9, Math.floor((overall[i] as number) * 10)));
  }
  return scores;
}

// An envelope byte covers -36..0 dB.
const byte_db = (v: number) => (v / 255) * 36 - 36;

// The spread in dB between the loud (95th percentile) and quiet (10th) parts of a track's
// overview envelope, leaving out the first and last tenth; null for too short an envelope.
export function dynamics(envelope: readonly number[] | null | undefined): number | null {
  if (envelope == null || envelope.length < 16) return null;
  const n = envelope.length;
  const body = envelope
    .slice(Math.floor(0.1 * n), Math.ceil(0.9 * n))
    .map(byte_db)
    .sort((x, y) => x - y);
  const q = (p: number) => body[Math.floor(p * (body.length - 1))] as number;
  return q(0.95) - q(0.1);
}

// An envelope byte as linear amplitude.
export function envelope_amplitude(v: number): number {
  return 10 ** (byte_db(v) / 20);
}
