// How one tempo sits against another, as the short text the page shows beside a pair of tracks.
import { best_ratio } from "./compatibility";

const MINUS = "\u2212";
const DASH = "\u2013";
const FAR = 0.08;
const EVEN = 0.0005;

// How b sits against a: "+2.4%", "±0.0%", "−1.0% ×2", "131 BPM"; "–" without both tempos. The
// double- and half-time marks follow either form.
export function tempo_text(a_bpm: number | null | undefined, b_bpm: number | null | undefined): string {
  if (a_bpm == null || b_bpm == null) return DASH;
  const { ratio, pitch } = best_ratio(a_bpm, b_bpm);
  let text: string;
  if (Math.abs(pitch) > FAR) {
    text = `${Math.round(b_bpm)} BPM`;
  } else {
    const sign = pitch > EVEN ? "+" : pitch < -EVEN ? MINUS : "±";
    text = `${sign}${(Math.abs(pitch) * 100).toFixed(1)}%`;
  }
  if (ratio === 2) text += " ×2";
  else if (ratio === 0.5) text += " ½";
  return text;
}
