// Keeps a canvas drawn: now, whenever `draw` changes (its inputs did), on every theme change and,
// when `observe`, whenever the canvas's size changes (canvases sized by their props redraw
// through `draw` instead).
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { redraw_on_theme } from "../theme/redraw";

export function useDrawing(
  ref: RefObject<HTMLCanvasElement | null>,
  draw: (canvas: HTMLCanvasElement) => void,
  observe = true,
): void {
  const latest = useRef(draw);
  latest.current = draw;
  useLayoutEffect(() => {
    if (ref.current !== null) draw(ref.current);
  }, [ref, draw]);
  useEffect(() => {
    const canvas = ref.current;
    if (canvas === null) return;
    const again = () => latest.current(canvas);
    const stop = redraw_on_theme(again);
    if (!observe) return stop;
    let width = canvas.clientWidth;
    let height = canvas.clientHeight;
    const observer =
      typeof ResizeObserver === "function"
        ? new ResizeObserver(() => {
            if (canvas.clientWidth === width && canvas.clientHeight === height) return;
            width = canvas.clientWidth;
            height = canvas.clientHeight;
            again();
          })
        : null;
    observer?.observe(canvas);
    return () => {
      stop();
      observer?.disconnect();
    };
  }, [ref, observe]);
}
