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

export const MiniWave = memo(function MiniWave(p: MiniPicture) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const { peaks, cues, duration, t0, t1, played } = p;
  const draw = useCallback(
    (c: HTMLCanvasElement) => draw_mini_wave(c, { peaks, cues, duration, t0, t1, played }),
    [peaks, cues, duration, t0, t1, played],
  );
  useDrawing(ref, draw);
  return <canvas ref={ref} className="tl-mini" style={{ height: MINI_HEIGHT }} aria-hidden="true" />;
});

export const MixPreview = memo(function MixPreview(p: PreviewPicture) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const { outgoing, incoming, mix } = p;
  const draw = useCallback((c: HTMLCanvasElement) => draw_mix_preview(c, { outgoing, incoming, mix }), [outgoing, incoming, mix]);
  useDrawing(ref, draw);
  return <canvas ref={ref} className="tl-preview" style={{ height: PREVIEW_HEIGHT }} aria-hidden="true" />;
});
