// The timeline's small canvases: a clip's mini waveform with its cue squares, and a join's mix
// preview. Colours come from the theme as the canvas's own element sees them.
import { CUE_COLOURS, colours_of, fit_canvas } from "../console/draw";
import { mini_wave, mix_preview } from "./timelinegeom";

export const MINI_HEIGHT = 30;
export const PREVIEW_HEIGHT = 34;

export interface MiniPicture {
  peaks: readonly number[];
  cues: readonly (number | null)[];
  duration: number;
  // The stretch of the track the block shows.
  t0: number;
  t1: number;
  // Track time played so far on the deck clip, else null.
  played: number | null;
}

// `width` is the canvas's CSS width, given by the block so that drawing many of them forces no
// layout.
export function draw_mini_wave(canvas: HTMLCanvasElement, p: MiniPicture, width: number): void {
  const ctx = fit_canvas(canvas, width, MINI_HEIGHT);
  if (ctx === null || width <= 0) return;
  const colour = colours_of(canvas);
  const body = colour("--wv-body");
  const played = colour("--wv-body-played");
  const mid = MINI_HEIGHT / 2;
  for (const bar of mini_wave(p.peaks, p.duration, p.t0, p.t1, width)) {
    const t = p.t0 + (bar.x / width) * (p.t1 - p.t0);
    ctx.fillStyle = p.played !== null && t < p.played ? played : body;
    ctx.fillRect(bar.x, mid - bar.height / 2, 2, bar.height);
  }
  const span = p.t1 - p.t0;
  p.cues.forEach((cue, i) => {
    if (cue === null || !Number.isFinite(cue) || cue < p.t0 || cue > p.t1 || !(span > 0)) return;
    ctx.fillStyle = CUE_COLOURS[i] ?? CUE_COLOURS[0];
    ctx.fillRect(Math.min(width - 5, ((cue - p.t0) / span) * width), 0, 5, 5);
  });
}

export interface PreviewPicture {
  outgoing: { peaks: readonly number[]; duration: number };
  incoming: { peaks: readonly number[]; duration: number };
  mix: number;
}

export function draw_mix_preview(canvas: HTMLCanvasElement, p: PreviewPicture, width: number): void {
  const ctx = fit_canvas(canvas, width, PREVIEW_HEIGHT);
  if (ctx === null || width <= 0) return;
  const bars = mix_preview(p.outgoing, p.incoming, p.mix, width);
  const colour = colours_of(canvas);
  ctx.fillStyle = colour("--display-ink");
  for (const b of bars) ctx.fillRect(b.x, 17 - b.up, 2, b.up);
  ctx.fillStyle = colour("--display-dim");
  for (const b of bars) ctx.fillRect(b.x, 18, 2, b.down);
}
