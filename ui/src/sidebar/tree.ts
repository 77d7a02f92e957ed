// What the sidebar lists, derived from the library and the preferences: folders with their
// crates, the top-level crates, the archived ones, and the texts of their rows.
import type { Crate, Folder, LibraryState } from "../bridge/records";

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

export function sidebar_tree(
  library: Pick<LibraryState, "crates" | "folders">,
  closedFolders: readonly number[],
): SidebarTree {
  const known = new Set(library.folders.map((f) => f.id));
  const inside = new Map<number, Crate[]>();
  const top: Crate[] = [];
  const archived: Crate[] = [];
  for (const crate of library.crates) {
    if (crate.archived) archived.push(crate);
    else if (crate.folderId !== null && known.has(crate.folderId)) {
      const list = inside.get(crate.folderId);
      if (list === undefined) inside.set(crate.folderId, [crate]);
      else list.push(crate);
    } else top.push(crate);
  }
  const closed = new Set(closedFolders);
  const folders = library.folders.map((folder) => ({
    folder,
    open: !closed.has(folder.id),
    crates: inside.get(folder.id) ?? [],
  }));
  return { folders, top, archived };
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

// Where a crate's menu can move it: every other folder, then the top level when it is in one.
// Archived crates are not moved.
export function move_destinations(crate: Crate, folders: readonly Folder[]): MoveDestination[] {
  if (crate.archived) return [];
  const inFolder = crate.folderId !== null && folders.some((f) => f.id === crate.folderId);
  const out: MoveDestination[] = folders
    .filter((f) => f.id !== crate.folderId)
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

const GROUPING = new Intl.NumberFormat("en-GB");

// Counts with digit grouping.
export function count_text(n: number): string {
  return GROUPING.format(n);
}
