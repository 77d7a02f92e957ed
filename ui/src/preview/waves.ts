// Demo waveforms: overview peaks shaped like a club track (quiet intro and outro, a breakdown),
// and the envelope and detail waveforms derived from them.
import { Seeded } from "./random";

export const OVERVIEW_LENGTH = 800;

const clamp_byte = (v: number) => Math.max(0, Math.min(255, Math.round(v)));

// Loudness of the arrangement at a point 0..1 of the track.
function arrangement(at: number): number {
  if (at < 0.08) return 0.25 + (at / 0.08) * 0.35; // intro builds
  if (at > 0.92) return 0.6 - ((at - 0.92) / 0.08) * 0.45; // outro fades
  if (at > 0.55 && at < 0.65) return 0.35; // breakdown
  return 0.9;
}

export function overview_peaks(seed: number): number[] {
  const rng = new Seeded(seed + 1);
  return Array.from({ length: OVERVIEW_LENGTH }, (_, i) => {
    const level = arrangement(i / OVERVIEW_LENGTH);
    return clamp_byte(255 * level * (0.8 + 0.2 * rng.next()));
  });
}

export function envelope_of(peaks: readonly number[]): number[] {
  return peaks.map((p, i) => {
    const prev = peaks[i - 1] ?? p;
    const next = peaks[i + 1] ?? p;
    return clamp_byte((prev + 2 * p + next) / 4 * 0.7);
  });
}

// A detail waveform of `per_second` buckets a second over `duration` seconds, following the
// overview with a beat-like ripple.
export function detail_of(
  peaks: readonly number[],
  duration: number,
  per_second: number,
): { perSecond: number; peaks: number[]; envelope: number[] } {
  const count = Math.max(1, Math.round(duration * per_second));
  const detail = Array.from({ length: count }, (_, i) => {
    const base = peaks[Math.min(peaks.length - 1, Math.floor((i / count) * peaks.length))] ?? 0;
    const beat = 0.75 + 0.25 * Math.abs(Math.cos((i / per_second) * Math.PI * 2.1));
    return clamp_byte(base * beat);
  });
  return { perSecond: per_second, peaks: detail, envelope: envelope_of(detail) };
}
