// A drop target for one of the page's drag types: it takes part only while a drag of that type
// is over it (so it can be highlighted), and hands the drop's data to `onDrop`.
import { useRef, useState, type DragEvent } from "react";
import { carries, type DragType } from "./drag";

export interface DropHandlers {
  onDragEnter: (e: DragEvent) => void;
  onDragOver: (e: DragEvent) => void;
  onDragLeave: (e: DragEvent) => void;
  onDrop: (e: DragEvent) => void;
}

export function useDropTarget(
  type: DragType,
  effect: "copy" | "move",
  onDrop: (data: DataTransfer) => void,
): [boolean, DropHandlers] {
  const [over, set_over] = useState(false);
  // Enter and leave fire for every child the pointer crosses; count them.
  const depth = useRef(0);
  const handlers: DropHandlers = {
    onDragEnter: (e) => {
      if (!carries(e.dataTransfer, type)) return;
      e.preventDefault();
      depth.current += 1;
      set_over(true);
    },
    onDragOver: (e) => {
      if (!carries(e.dataTransfer, type)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = effect;
    },
    onDragLeave: (e) => {
      if (!carries(e.dataTransfer, type)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) set_over(false);
    },
    onDrop: (e) => {
      depth.current = 0;
      set_over(false);
      if (!carries(e.dataTransfer, type)) return;
      e.preventDefault();
      e.stopPropagation();
      onDrop(e.dataTransfer);
    },
  };
  return [over, handlers];
}
