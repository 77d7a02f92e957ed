// What the sidebar lists, derived from the library and the preferences: folders with their
// crates, the top-level crates, the archived ones, and the texts of their rows.
import type { Crate, Folder, LibraryState } from "../bridge/records";
import { grouped } from "../format";

// A crate made from a dated set folder is named "{title} · {date}"; rows show the title only.
export function crate_label(name: string): string {
  const cut = name.indexOf(" · ");
  return cut < 0 ? name : name.slice(0, cut);
}

// Members in sections and loose members, each track once even when held twice.
export function member_count(crate: Crate): number {
  const ids = new Set<number>(crate.loose);
  for (const section of crate.sections) for (const id of section.trackIds) ids.add(id);
  return ids.size;
}

export function is_member(crate: Crate, trackId: number): boolean {
  return (
    crate.loose.includes(trackId) || crate.sections.some((s) => s.trackIds.includes(trackId))
  );
}

// The crate key A adds to: the stored target while that crate exists and is not archived.
export function a_target(crates: readonly Crate[], target: number | undefined): Crate | null {
  if (target === undefined) return null;
  return crates.find((c) => c.id === target && !c.archived) ?? null;
}

export interface FolderEntry {
  folder: Folder;
  open: boolean;
  // Unarchived crates, in library order.
  crates: Crate[];
}

export interface SidebarTree {
  folders: FolderEntry[];
  // Unarchived crates in no folder or in a folder that no longer exists.
  top: Crate[];
  archived: Crate[];
}

// What can sit in a sidebar folder: crates, and recordings in the recordings' own folders.
export interface Foldered {
  folderId: number | null;
  archived: boolean;
}

export interface FolderNode<T, F> {
  folder: F;
  open: boolean;
  // The unarchived items in it, in their given order.
  items: T[];
}

// Items sorted into their folders (unarchived ones only), the top level (no folder, or one that no
// longer exists) and the archived ones.
export function folder_tree<T extends Foldered, F extends { id: number }>(
  items: readonly T[],
  folders: readonly F[],
  closedFolders: readonly number[],
): { folders: FolderNode<T, F>[]; top: T[]; archived: T[] } {
  const known = new Set(folders.map((f) => f.id));
  const inside = new Map<number, T[]>();
  const top: T[] = [];
  const archived: T[] = [];
  for (const item of items) {
    if (item.archived) archived.push(item);
    else if (item.folderId !== null && known.has(item.folderId)) {
      const list = inside.get(item.folderId);
      if (list === undefined) inside.set(item.folderId, [item]);
      else list.push(item);
    } else top.push(item);
  }
  const closed = new Set(closedFolders);
  return {
    folders: folders.map((folder) => ({ folder, open: !closed.has(folder.id), items: inside.get(folder.id) ?? [] })),
    top,
    archived,
  };
}

export function sidebar_tree(
  library: Pick<LibraryState, "crates" | "folders">,
  closedFolders: readonly number[],
): SidebarTree {
  const t = folder_tree(library.crates, library.folders, closedFolders);
  return {
    folders: t.folders.map(({ folder, open, items }) => ({ folder, open, crates: items })),
    top: t.top,
    archived: t.archived,
  };
}

// The preference after a click on a folder row: closed folders are listed, open ones are not.
export function toggle_folder(closedFolders: readonly number[], id: number): number[] {
  return closedFolders.includes(id)
    ? closedFolders.filter((f) => f !== id)
    : [...closedFolders, id];
}

// The preference with the folder open (a crate dropped on it opens it).
export function open_folder(closedFolders: readonly number[], id: number): number[] {
  return closedFolders.filter((f) => f !== id);
}

export interface MoveDestination {
  label: string;
  folderId: number | null;
}

// Where a crate's (or a recording's) menu can move it: every other folder, then the top level
// when it is in one. Archived ones are not moved.
export function move_destinations(
  item: Foldered,
  folders: readonly { id: number; name: string }[],
): MoveDestination[] {
  if (item.archived) return [];
  const inFolder = item.folderId !== null && folders.some((f) => f.id === item.folderId);
  const out: MoveDestination[] = folders
    .filter((f) => f.id !== item.folderId)
    .map((f) => ({ label: f.name, folderId: f.id }));
  if (inFolder) out.push({ label: "Top level", folderId: null });
  return out;
}

// A saved set's length in whole minutes: "{h}h{mm}" from an hour on, else "{m}m".
export function set_length_text(totalSeconds: number): string {
  const m = Math.round(totalSeconds / 60);
  if (m < 60) return `${m}m`;
  return `${Math.floor(m / 60)}h${String(m % 60).padStart(2, "0")}`;
}

// Counts with the page's one digit grouping.
export function count_text(n: number): string {
  return grouped(n);
}
