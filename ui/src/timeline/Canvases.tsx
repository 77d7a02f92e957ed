// The timeline's small canvases as components, redrawn when their picture or the theme changes.
import { memo, useCallback, useRef } from "react";
import { useDrawing } from "../console/useDrawing";
import {
  MINI_HEIGHT,
  PREVIEW_HEIGHT,
  draw_mini_wave,
  draw_mix_preview,
  type MiniPicture,
  type PreviewPicture,
} from "./draw";

// Both are sized by their props (CSS px), never measured.
export const MiniWave = memo(function MiniWave(p: MiniPicture & { width: number }) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const { peaks, cues, duration, t0, t1, played, width } = p;
  const draw = useCallback(
    (c: HTMLCanvasElement) => draw_mini_wave(c, { peaks, cues, duration, t0, t1, played }, width),
    [peaks, cues, duration, t0, t1, played, width],
  );
  useDrawing(ref, draw, false);
  return <canvas ref={ref} className="tl-mini" style={{ width, height: MINI_HEIGHT }} aria-hidden="true" />;
});

export const MixPreview = memo(function MixPreview(p: PreviewPicture & { width: number }) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const { outgoing, incoming, mix, width } = p;
  const draw = useCallback(
    (c: HTMLCanvasElement) => draw_mix_preview(c, { outgoing, incoming, mix }, width),
    [outgoing, incoming, mix, width],
  );
  useDrawing(ref, draw, false);
  return <canvas ref={ref} className="tl-preview" style={{ width, height: PREVIEW_HEIGHT }} aria-hidden="true" />;
});
