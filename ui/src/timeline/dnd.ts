// What can be dragged onto the lane: a track (from the list, NEXT AFTER or a clip) or a clip of
// this timeline, each carrying the track's id as text.
export const TRACK_TYPE = "application/x-lumbra-track";
export const CLIP_TYPE = "application/x-lumbra-clip";

// Whether a drag carries something the lane takes (only the types are readable while dragging).
export function carries_track(data: DataTransfer | null): boolean {
  if (data === null) return false;
  const types = Array.from(data.types);
  return types.includes(CLIP_TYPE) || types.includes(TRACK_TYPE);
}

// The track id a drop carries, or null for foreign or malformed data.
export function dropped_id(data: DataTransfer | null): number | null {
  if (data === null) return null;
  const text = data.getData(CLIP_TYPE) || data.getData(TRACK_TYPE);
  if (!/^\d+$/.test(text.trim())) return null;
  const id = Number(text);
  return Number.isSafeInteger(id) ? id : null;
}

export function start_track_drag(data: DataTransfer, id: number, asClip: boolean): void {
  if (asClip) data.setData(CLIP_TYPE, String(id));
  data.setData(TRACK_TYPE, String(id));
  data.effectAllowed = asClip ? "copyMove" : "copy";
}
