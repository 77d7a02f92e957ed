// The inspector's five meters: each value on a 0-1 scale (null when unknown), its readout and its
// tooltip.
import type { TrackInfo } from "../bridge/records";

export interface MeterReading {
  label: string;
  value: number | null;
  readout: string;
  tooltip: string;
  hot: number;
}

export const MISSING = "–";

const finite = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

// The average bit rate in kbps; none without a positive duration (a zero duration would make it
// infinite).
export function kbps(size: number, duration: number | null): number | null {
  if (!finite(duration) || duration <= 0 || !finite(size) || size <= 0) return null;
  return Math.round((size * 8) / duration / 1000);
}

function extension(path: string): string | null {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toUpperCase() : null;
}

export function quality(track: Pick<TrackInfo, "size" | "duration" | "cutoffHz" | "path">): MeterReading {
  const rate = kbps(track.size, track.duration);
  const cutoff = finite(track.cutoffHz) ? track.cutoffHz : null;
  const parts = [
    extension(track.path),
    rate === null ? null : `${rate} kbps average`,
    cutoff === null ? "bandwidth not measured yet" : `audible up to ${(cutoff / 1000).toFixed(1)} kHz`,
  ].filter((p): p is string => p !== null);
  return {
    label: "QUALITY",
    value: cutoff === null ? null : (cutoff - 14000) / 6000,
    readout: rate === null ? MISSING : `${rate}k`,
    tooltip: parts.join(" · "),
    hot: 0,
  };
}

export function level(lufs: number | null): MeterReading {
  const known = finite(lufs);
  return {
    label: "LEVEL",
    value: known ? (lufs + 16) / 10 : null,
    readout: known ? lufs.toFixed(1) : MISSING,
    tooltip: "Integrated loudness, LUFS",
    hot: 3,
  };
}

export function energy(score: number | null): MeterReading {
  const known = finite(score);
  return {
    label: "ENERGY",
    value: known ? score / 10 : null,
    readout: known ? String(score) : MISSING,
    tooltip: "1–10 within your library: loudness and busyness, a little brightness and tempo",
    hot: 0,
  };
}

export function brightness(centroid: number | null): MeterReading {
  const known = finite(centroid) && centroid > 0;
  return {
    label: "BRIGHTNESS",
    value: known ? Math.log(centroid / 1000) / Math.log(5) : null,
    readout: known ? `${(centroid / 1000).toFixed(1)}k` : MISSING,
    tooltip: "Spectral centroid: dark and dubby is low, crisp is high",
    hot: 0,
  };
}

export function dynamics(db: number | null): MeterReading {
  const known = finite(db);
  return {
    label: "DYNAMICS",
    value: known ? db / 14 : null,
    readout: known ? `${Math.round(db)} dB` : MISSING,
    tooltip: "Loudness range of the body: low is a flat wall, high has breakdowns",
    hot: 0,
  };
}
