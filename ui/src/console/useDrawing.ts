// Keeps a canvas drawn: now, whenever `draw` changes (its inputs did), on every theme change and
// whenever the canvas's size changes.
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { redraw_on_theme } from "../theme/redraw";

export function useDrawing(ref: RefObject<HTMLCanvasElement | null>, draw: (canvas: HTMLCanvasElement) => void): void {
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
  }, [ref]);
}
