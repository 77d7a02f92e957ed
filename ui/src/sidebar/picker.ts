// The crate picker's rules: where it opens, which rows it offers for the typed text, and how the
// active row moves.
import type { Crate, Folder } from "../bridge/records";

export const PICKER_WIDTH = 300;
export const PICKER_HEIGHT = 340;

export interface Box {
  left: number;
  bottom: number;
}

// Beside the track's row when it is shown, else at a fixed place; then kept inside the window.
export function picker_place(
  row: Box | null,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  const x = row === null ? 300 : row.left + 28;
  const y = row === null ? 200 : row.bottom + 4;
  return {
    left: Math.max(0, Math.min(x, windowWidth - PICKER_WIDTH)),
    top: Math.max(0, Math.min(y, windowHeight - PICKER_HEIGHT)),
  };
}

export type PickerRow =
  | { kind: "crate"; crate: Crate; folder: Folder | null }
  | { kind: "new"; name: string };

// The unarchived crates, the A-target first, kept when every typed word occurs in
// "{name} {folder name}"; then a new-crate row unless a crate already has exactly that name.
export function picker_rows(
  crates: readonly Crate[],
  folders: readonly Folder[],
  targetId: number | null,
  text: string,
): PickerRow[] {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const words = text.toLowerCase().split(/\s+/).filter((w) => w !== "");
  const open = crates.filter((c) => !c.archived);
  const target = open.filter((c) => c.id === targetId);
  const rows: PickerRow[] = [];
  for (const crate of [...target, ...open.filter((c) => c.id !== targetId)]) {
    const folder = crate.folderId === null ? null : (byId.get(crate.folderId) ?? null);
    const hay = `${crate.name} ${folder?.name ?? ""}`.toLowerCase();
    if (words.every((w) => hay.includes(w))) rows.push({ kind: "crate", crate, folder });
  }
  const name = text.trim();
  const taken = open.some((c) => c.name.toLowerCase() === name.toLowerCase());
  if (name !== "" && !taken) rows.push({ kind: "new", name });
  return rows;
}

// The active row after ↓ (+1) or ↑ (-1), wrapping around.
export function step_active(active: number, delta: number, count: number): number {
  if (count === 0) return 0;
  return (((active + delta) % count) + count) % count;
}
