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
  const inputs = new Float64Array(tracks.length * INPUT_STRIDE);
  let k = 0;
  for (const t of tracks) {
    inputs[k] = t.id;
    inputs[k + 1] = t.lufs ?? NaN;
    inputs[k + 2] = t.onsetRate ?? NaN;
    inputs[k + 3] = t.brightness ?? NaN;
    inputs[k + 4] = t.bpm ?? NaN;
    k += INPUT_STRIDE;
  }
  return new Map(energy_of_inputs(inputs));
}

// The layout energy_of_inputs reads: per track its id, loudness, onset rate, brightness and
// tempo (NaN for none), then the key confidence, which it leaves alone.
export const INPUT_STRIDE = 6;

// The scores of energy_scores from the tracks' values laid out as INPUT_STRIDE numbers each:
// during an analysis run the ranking is made again at every reload, and reading the values off
// 50,000 records and filling a map of as many entries cost several times the ranking itself.
export function energy_of_inputs(inputs: Float64Array): ReadonlyMap<number, number> {
  const count = inputs.length / INPUT_STRIDE;
  let n = 0;
  for (let k = 0; k < inputs.length; k += INPUT_STRIDE) {
    const known =
      inputs[k + 1] === inputs[k + 1] &&
      inputs[k + 2] === inputs[k + 2] &&
      inputs[k + 3] === inputs[k + 3] &&
      inputs[k + 4] === inputs[k + 4];
    if (known) n++;
  }
  const ids = new Float64Array(n);
  const lufs = new Float64Array(n);
  const onset = new Float64Array(n);
  const bright = new Float64Array(n);
  const bpm = new Float64Array(n);
  for (let i = 0, j = 0; i < count; i++) {
    const k = i * INPUT_STRIDE;
    const l = inputs[k + 1]!;
    const o = inputs[k + 2]!;
    const b = inputs[k + 3]!;
    const t = inputs[k + 4]!;
    // NaN stands for a value the track lacks.
    if (l !== l || o !== o || b !== b || t !== t) continue;
    ids[j] = inputs[k]!;
    lufs[j] = l;
    onset[j] = o;
    bright[j] = b;
    bpm[j] = t;
    j++;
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
  const scores = new Uint8Array(n);
  for (let i = 0; i < n; i++) scores[i] = 1 + Math.min(9, Math.floor((overall[i] as number) * 10));
  return new ScoreMap(ids, scores);
}

// Scores by track id over two typed arrays, in the order of the tracks. Looked up through an
// array indexed by id, made on the first lookup (ids are the catalogue's small whole numbers;
// others through a map).
class ScoreMap implements ReadonlyMap<number, number> {
  private slots: Int32Array | null = null;
  private map: Map<number, number> | null = null;

  constructor(
    private readonly ids: Float64Array,
    private readonly scores: Uint8Array,
  ) {}

  private place(id: number): number {
    if (this.slots === null && this.map === null) {
      const ids = this.ids;
      let top = -1;
      let small = true;
      for (let i = 0; i < ids.length; i++) {
        const v = ids[i]!;
        if (!(Number.isInteger(v) && v >= 0 && v < 4 * ids.length + 1024)) {
          small = false;
          break;
        }
        if (v > top) top = v;
      }
      if (small) {
        const slots = new Int32Array(top + 1).fill(-1);
        // An id given twice reads as its last, as a map filled in order would.
        for (let i = 0; i < ids.length; i++) slots[ids[i]!] = i;
        this.slots = slots;
      } else {
        const map = new Map<number, number>();
        for (let i = 0; i < ids.length; i++) map.set(ids[i]!, i);
        this.map = map;
      }
    }
    if (this.slots !== null) return Number.isInteger(id) && id >= 0 && id < this.slots.length ? this.slots[id]! : -1;
    return this.map!.get(id) ?? -1;
  }

  get size(): number {
    return this.ids.length;
  }
  get(id: number): number | undefined {
    const at = this.place(id);
    return at < 0 ? undefined : this.scores[at];
  }
  has(id: number): boolean {
    return this.place(id) >= 0;
  }
  *entries(): MapIterator<[number, number]> {
    for (let i = 0; i < this.ids.length; i++) if (this.place(this.ids[i]!) === i) yield [this.ids[i]!, this.scores[i]!];
  }
  *keys(): MapIterator<number> {
    for (const [id] of this.entries()) yield id;
  }
  *values(): MapIterator<number> {
    for (const [, v] of this.entries()) yield v;
  }
  [Symbol.iterator](): MapIterator<[number, number]> {
    return this.entries();
  }
  forEach(f: (value: number, key: number, map: ReadonlyMap<number, number>) => void): void {
    for (const [id, v] of this.entries()) f(v, id, this);
  }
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
