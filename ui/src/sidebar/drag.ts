// The page's own drag types: the dragged id travels as text under the type's name. A drop is
// accepted only when it carries the target's type and a whole-number id, so files, links and text
// dragged in from elsewhere do nothing.

export const DRAG_TRACK = "application/x-lumbra-track";
export const DRAG_CRATE = "application/x-lumbra-crate";
export const DRAG_SET = "application/x-lumbra-set";
export const DRAG_CLIP = "application/x-lumbra-clip";

export type DragType = typeof DRAG_TRACK | typeof DRAG_CRATE | typeof DRAG_SET | typeof DRAG_CLIP;

// The part of a DataTransfer a drop target reads.
export interface DragData {
  readonly types: readonly string[];
  getData(type: string): string;
}

// Whether a drag carries the type. During dragover only the types can be read, not the data.
export function carries(data: DragData | null, type: DragType): boolean {
  return data !== null && Array.from(data.types).includes(type);
}

// A decimal whole number without sign, spaces or exponent; anything else is no id.
export function parse_id(text: string): number | null {
  if (!/^[0-9]{1,15}$/.test(text)) return null;
  const id = Number(text);
  return Number.isSafeInteger(id) ? id : null;
}

// The id a drop carries under the type, or null.
export function dropped_id(data: DragData | null, type: DragType): number | null {
  if (data === null || !carries(data, type)) return null;
  return parse_id(data.getData(type));
}

// Starts a drag of the id under the type.
export function start_drag(
  data: DataTransfer | null,
  type: DragType,
  id: number,
  effect: "copy" | "move",
): void {
  if (data === null) return;
  data.setData(type, String(id));
  data.effectAllowed = effect;
}
