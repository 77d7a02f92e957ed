// The dot-matrix spectrum of what plays. It listens to "spectrum" while shown and draws each
// reading straight onto its canvas, without rendering anything else.
import { useCallback, useEffect, useRef } from "react";
import { hold, on_spectrum } from "../bridge/events";
import { SPECTRUM_BANDS, draw_spectrum } from "./draw";
import { useDrawing } from "./useDrawing";

interface Props {
  rows?: number;
  pitch?: number;
  className?: string;
}

export function Spectrum({ rows = 14, pitch = 9, className }: Props) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const bands = useRef<readonly number[]>(new Array<number>(SPECTRUM_BANDS).fill(0));
  const draw = useCallback((canvas: HTMLCanvasElement) => draw_spectrum(canvas, bands.current, rows, pitch), [rows, pitch]);
  useDrawing(ref, draw);
  useEffect(
    () =>
      hold(
        on_spectrum((values) => {
          bands.current = Array.isArray(values) ? values : bands.current;
          if (ref.current !== null) draw(ref.current);
        }),
      ),
    [draw],
  );
  return (
    <canvas
      ref={ref}
      className={className}
      aria-hidden="true"
      style={{ display: "block", width: "100%", height: rows * pitch }}
    />
  );
}
