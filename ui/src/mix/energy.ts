// How loud and busy a track is against the rest of the library: a score of 1 to 10 ranked over
// loudness, onset rate, brightness and tempo, and the spread of its loudness envelope.
import type { TrackInfo } from "../bridge/records";

type Scored = Pick<TrackInfo, "id" | "lufs" | "onsetRate" | "brightness" | "bpm">;

// Each item's place in the ascending order of `value`, spread over 0..1 (a stable sort, so equal
// values keep their order).
function ranks<T>(items: readonly T[], value: (item: T) => number): Map<T, number> {
  const order = items.slice().sort((x, y) => value(x) - value(y));
  const span = Math.max(1, items.length - 1);
  return new Map(order.map((item, i) => [item, i / span]));
}

// Track id -> score 1..10; tracks lacking any of the four values have none.
export function energy_scores(tracks: readonly Scored[]): Map<number, number> {
  const part = tracks.filter(
    (t) => t.lufs !== null && t.onsetRate !== null && t.brightness !== null && t.bpm !== null,
  );
  const lufs = ranks(part, (t) => t.lufs as number);
  const onset = ranks(part, (t) => t.onsetRate as number);
  const bright = ranks(part, (t) => t.brightness as number);
  const bpm = ranks(part, (t) => t.bpm as number);
  const combined = new Map(
    part.map((t) => [
      t,
      0.35 * lufs.get(t)! + 0.35 * onset.get(t)! + 0.15 * bright.get(t)! + 0.15 * bpm.get(t)!,
    ]),
  );
  const overall = ranks(part, (t) => combined.get(t)!);
  const scores = new Map<number, number>();
  for (const t of part) scores.set(t.id, 1 + Math.min(9, Math.floor(overall.get(t)! * 10)));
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
