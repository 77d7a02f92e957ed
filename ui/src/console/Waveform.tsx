// A waveform canvas, full width and `height` CSS px high, redrawn on every change of its picture.
import { useCallback, useRef, type CanvasHTMLAttributes } from "react";
import { draw_waveform, type WaveformPicture } from "./draw";
import { useDrawing } from "./useDrawing";

interface Props extends Omit<CanvasHTMLAttributes<HTMLCanvasElement>, "height"> {
  picture: WaveformPicture;
  height: number;
  canvasRef?: (canvas: HTMLCanvasElement | null) => void;
}

export function Waveform({ picture, height, canvasRef, style, ...rest }: Props) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const draw = useCallback((canvas: HTMLCanvasElement) => draw_waveform(canvas, picture, height), [picture, height]);
  useDrawing(ref, draw);
  return (
    <canvas
      {...rest}
      ref={(c) => {
        ref.current = c;
        canvasRef?.(c);
      }}
      style={{ display: "block", width: "100%", height, ...style }}
    />
  );
}
