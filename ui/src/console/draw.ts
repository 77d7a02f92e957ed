// Canvas drawings of a waveform and of the dot-matrix spectrum, at the device pixel ratio, in the
// colours the theme gives the canvas's own element.
import type { DetailWaveform } from "../bridge/records";
import {
  body_half,
  cue_marks,
  entry_marks,
  grid_ticks,
  peak_half,
  playhead_x,
  spectrum_lit,
  wave_columns,
  wave_norm,
  type TickKind,
  type ViewWindow,
} from "./wavegeom";

// Hot-cue slot colours, slot 1 first.
export const CUE_COLOURS = ["#FF6A2B", "#5EC8FF", "#3DDC84", "#C98AF5"] as const;

const BAR_W = 1.5;
const CUE_FONT = "700 9px ui-monospace, monospace";

export interface WaveformPicture {
  peaks: readonly number[];
  envelope: readonly number[] | null;
  detail: DetailWaveform | null;
  duration: number;
  view: ViewWindow;
  position: number;
  bpm: number | null;
  firstDownbeat: number | null;
  cues: readonly (number | null)[];
  cueColours?: readonly string[];
  // Starts of a recording's tracklist entries, marked with a thin line each.
  marks?: readonly number[];
}

// Makes the backing store match the CSS size at the pixel ratio and returns a context that draws
// in CSS pixels. Resizing clears the canvas; an unchanged size is left alone unless `clear`.
export function fit_canvas(
  canvas: HTMLCanvasElement,
  width: number,
  height: number,
): CanvasRenderingContext2D | null {
  const ratio = window.devicePixelRatio || 1;
  const w = Math.max(0, Math.round(width * ratio));
  const h = Math.max(0, Math.round(height * ratio));
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (ctx === null) return null;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  return ctx;
}

// The theme's colours as the canvas's own element sees them: one computed style per drawing.
export function colours_of(canvas: Element): (name: string) => string {
  const style = getComputedStyle(canvas);
  return (name) => style.getPropertyValue(name).trim();
}

// Fills many rectangles of one colour, with one change of fill style.
function fill_bars(ctx: CanvasRenderingContext2D, colour: string, add: (rect: (x: number, y: number, w: number, h: number) => void) => void) {
  ctx.fillStyle = colour;
  add((x, y, w, h) => ctx.fillRect(x, y, w, h));
}

const TICK_COLOUR: Record<TickKind, string> = {
  big: "--wv-grid-big",
  phrase: "--wv-grid-phrase",
  bar: "--wv-grid",
};

// Draws the waveform over the canvas's CSS width, `height` CSS px high. Nothing is drawn (the
// canvas is only cleared) while the duration is not positive.
export function draw_waveform(canvas: HTMLCanvasElement, picture: WaveformPicture, height: number): void {
  const width = canvas.clientWidth;
  const ctx = fit_canvas(canvas, width, height);
  if (ctx === null || !(picture.duration > 0) || width <= 0) return;
  const colour = colours_of(canvas);

  // The overview's envelope sets the scale for both sources, so zooming keeps the body heights.
  const norm = wave_norm(picture.envelope);
  const { source, columns } = wave_columns(picture, width);
  const mid = height / 2;
  const colours = {
    peak: colour("--wv-peak"),
    peakPlayed: colour("--wv-peak-played"),
    body: colour("--wv-body"),
    bodyPlayed: colour("--wv-body-played"),
  };
  // Grouped by colour: four fill styles whatever the column count.
  for (const played of [false, true]) {
    fill_bars(ctx, played ? colours.peakPlayed : colours.peak, (rect) => {
      for (const c of columns) {
        if (c.played !== played) continue;
        const h = peak_half(c.peak, height);
        rect(c.x, mid - h, BAR_W, 2 * h);
      }
    });
  }
  if (source.envelope !== null) {
    for (const played of [false, true]) {
      fill_bars(ctx, played ? colours.bodyPlayed : colours.body, (rect) => {
        for (const c of columns) {
          if (c.played !== played || c.body === null) continue;
          const h = body_half(c.body, norm, height);
          rect(c.x, mid - h, BAR_W, 2 * h);
        }
      });
    }
  }

  for (const tick of grid_ticks(picture.bpm, picture.firstDownbeat, picture.duration, picture.view, width)) {
    ctx.fillStyle = colour(TICK_COLOUR[tick.kind]);
    ctx.fillRect(tick.x - 0.5, 0, 1, tick.height);
    ctx.fillRect(tick.x - 0.5, height - tick.height, 1, tick.height);
  }

  if (picture.marks !== undefined && picture.marks.length > 0) {
    ctx.save();
    ctx.globalAlpha = 0.35;
    ctx.fillStyle = colour("--display-ink");
    for (const x of entry_marks(picture.marks, picture.view, width)) ctx.fillRect(Math.round(x), 0, 1, height);
    ctx.restore();
  }

  const cues = cue_marks(picture.cues, picture.view, width);
  if (cues.length > 0) {
    const cueColour = colour("--wv-cue");
    const cueText = colour("--wv-cue-text");
    const slots = picture.cueColours ?? CUE_COLOURS;
    ctx.font = CUE_FONT;
    ctx.textBaseline = "alphabetic";
    for (const cue of cues) {
      ctx.fillStyle = cueColour !== "" ? cueColour : (slots[cue.slot - 1] ?? CUE_COLOURS[0]);
      ctx.fillRect(cue.x, 0, 1, height);
      ctx.fillRect(cue.x, 0, 12, 12);
      ctx.fillStyle = cueText;
      ctx.fillText(String(cue.slot), cue.x + 3, 9.5);
    }
  }

  const head = playhead_x(picture.position, picture.view, width);
  if (head !== null) {
    ctx.fillStyle = colour("--wv-head");
    ctx.fillRect(head, 0, 2, height);
  }
}

export const SPECTRUM_BANDS = 32;

// The dot-matrix spectrum: 32 columns of `rows` dots, lit from the bottom. The canvas keeps its
// backing store while its width stays the same.
export function draw_spectrum(
  canvas: HTMLCanvasElement,
  bands: readonly number[],
  rows = 14,
  pitch = 9,
): void {
  const width = canvas.clientWidth;
  const height = rows * pitch;
  const ratio = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(width * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
  }
  const ctx = canvas.getContext("2d");
  if (ctx === null || width <= 0) return;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  const colour = colours_of(canvas);
  const on = colour("--dot-on");
  const off = colour("--dot-off");
  const column = width / SPECTRUM_BANDS;
  const radius = 0.24 * pitch;
  for (const lit of [false, true]) {
    ctx.fillStyle = lit ? on : off;
    ctx.beginPath();
    for (let b = 0; b < SPECTRUM_BANDS; b++) {
      const level = spectrum_lit(bands[b] ?? 0, rows);
      for (let j = 0; j < rows; j++) {
        if (rows - j <= level !== lit) continue;
        const cx = (b + 0.5) * column;
        const cy = (j + 0.5) * pitch;
        ctx.moveTo(cx + radius, cy);
        ctx.arc(cx, cy, radius, 0, Math.PI * 2);
      }
    }
    ctx.fill();
  }
}
