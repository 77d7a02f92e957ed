// How loud and busy a track is against the rest of the library: a score of 1 to 10 ranked over
// loudness, onset rate, brightness and tempo, and the spread of its loudness envelope.
import type { TrackInfo } from "../bridge/records";

type Scored = Pick<TrackInfo, "id" | "lufs" | "onsetRate" | "brightness" | "bpm">;

// Which of a double's two 32-bit words holds its sign and exponent, in this machine's order.
const HIGH = new Uint32Array(new Float64Array([-0]).buffer)[1] === 0x80000000 ? 1 : 0;

// Each value's place in the ascending order, spread over 0..1; equal values keep their order.
// The places come from a stable radix sort of the indices on the values' bits (eight passes of
// a byte each, a pass skipped where all values share its byte): at 50,000 tracks several times
// quicker than a sort and a binary search per value, and the same places.
export function ranks(values: Float64Array): Float64Array {
  const n = values.length;
  const span = Math.max(1, n - 1);
  const out = new Float64Array(n);
  // Equal values compare equal whatever the sign of a zero: -0 is ranked as 0.
  const bits = new Float64Array(n);
  for (let i = 0; i < n; i++) bits[i] = values[i] === 0 ? 0 : values[i]!;
  const words = new Uint32Array(bits.buffer);
  // Keys that sort as unsigned numbers in the order of the values: a negative value's bits all
  // flipped, a positive one's sign bit set.
  const hi = new Uint32Array(n);
  const lo = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    const h = words[2 * i + HIGH]!;
    const l = words[2 * i + 1 - HIGH]!;
    if (h >= 0x80000000) {
      hi[i] = ~h >>> 0;
      lo[i] = ~l >>> 0;
    } else {
      hi[i] = (h | 0x80000000) >>> 0;
      lo[i] = l;
    }
  }
  let order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  let spare = new Uint32Array(n);
  const count = new Uint32Array(256);
  for (let pass = 0; pass < 8; pass++) {
    const word = pass < 4 ? lo : hi;
    const shift = 8 * (pass % 4);
    count.fill(0);
    for (let i = 0; i < n; i++) count[(word[i]! >>> shift) & 255]!++;
    if (n === 0 || count[(word[0]! >>> shift) & 255] === n) continue;
    let at = 0;
    for (let b = 0; b < 256; b++) {
      const c = count[b]!;
      count[b] = at;
      at += c;
    }
    for (let k = 0; k < n; k++) {
      const i = order[k]!;
      spare[count[(word[i]! >>> shift) & 255]!++] = i;
    }
    [order, spare] = [spare, order];
  }
  for (let k = 0; k < n; k++) out[order[k]!] = k / span;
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
