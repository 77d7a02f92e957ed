// The crate operations of the sidebar, the crate picker and the drops. Each change is followed by
// a reload (the back end announces only changes of other connections); a refused command shows the
// back end's text and the reload shows what the catalogue holds.
import * as cmd from "../bridge/commands";
import type { LibraryState } from "../bridge/records";
import type { Prefs } from "../prefs/prefs";
import { DRAG_CRATE, DRAG_TRACK, dropped_id, type DragData } from "./drag";
import { a_target, is_member, open_folder } from "./tree";

export type SidebarView =
  | { kind: "all" }
  | { kind: "inbox" }
  | { kind: "flagged" }
  | { kind: "crate"; id: number }
  | { kind: "saved"; id: number }
  | { kind: "recording"; id: number }
  | { kind: "claude" };

// What the operations read and change of the page. Getters return the state as it is now, so a
// step after a reload sees the reloaded library.
export interface CrateEnv {
  library(): LibraryState;
  prefs(): Prefs;
  set_prefs(change: Partial<Prefs>): void;
  view(): SidebarView;
  set_view(view: SidebarView): void;
  reload(): Promise<void>;
  error(text: string): void;
  // A membership change shown at once, taken back when refused; without it the change shows
  // once the library is read again.
  set_member?(trackId: number, crateId: number, member: boolean): Promise<void>;
}

// Runs the commands; a refusal shows its text. The library is reloaded either way.
async function change(env: CrateEnv, run: () => Promise<unknown>): Promise<boolean> {
  let ok = true;
  try {
    await run();
  } catch (reason) {
    ok = false;
    env.error(typeof reason === "string" ? reason : String(reason));
  }
  await env.reload();
  return ok;
}

export function target_of(env: CrateEnv) {
  return a_target(env.library().crates, env.prefs().target);
}

export function set_target(env: CrateEnv, id: number): void {
  if (env.prefs().target !== id) env.set_prefs({ target: id });
}

export function open_crate(env: CrateEnv, id: number): void {
  env.set_view({ kind: "crate", id });
  const crate = env.library().crates.find((c) => c.id === id);
  if (target_of(env) === null && crate !== undefined && !crate.archived) set_target(env, id);
}

export async function new_crate(env: CrateEnv, name: string, folder: number | null): Promise<void> {
  let id: number | null = null;
  await change(env, async () => {
    id = await cmd.create_crate(name);
    if (folder !== null) await cmd.move_crate(id, folder);
  });
  if (id === null) return;
  open_crate(env, id);
  set_target(env, id);
}

// Changes the membership only when it differs: adding a track that sits in a section would
// otherwise move it out of its section.
export async function toggle_member(
  env: CrateEnv,
  crateId: number,
  trackId: number,
  member: boolean,
): Promise<void> {
  const crate = env.library().crates.find((c) => c.id === crateId);
  if (crate === undefined || is_member(crate, trackId) === member) return;
  if (env.set_member !== undefined) return env.set_member(trackId, crateId, member);
  await change(env, () => cmd.set_membership(trackId, crateId, null, member));
}

// The picker's new-crate row: the crate is made with the track in it.
export async function new_crate_with(env: CrateEnv, name: string, trackId: number): Promise<void> {
  let id: number | null = null;
  await change(env, async () => {
    id = await cmd.create_crate(name);
    await cmd.set_membership(trackId, id, null, true);
  });
  if (id !== null && target_of(env) === null) set_target(env, id);
}

export async function rename_crate(env: CrateEnv, id: number, name: string): Promise<void> {
  await change(env, () => cmd.rename_crate(id, name));
}

export async function set_archived(env: CrateEnv, id: number, archived: boolean): Promise<void> {
  await change(env, () => cmd.set_crate_archived(id, archived));
}

export async function move_crate(env: CrateEnv, id: number, folder: number | null): Promise<void> {
  await change(env, () => cmd.move_crate(id, folder));
}

export async function delete_crate(env: CrateEnv, id: number): Promise<void> {
  const view = env.view();
  if (view.kind === "crate" && view.id === id) env.set_view({ kind: "all" });
  await change(env, () => cmd.delete_crate(id));
}

export async function create_folder(env: CrateEnv, name: string): Promise<void> {
  await change(env, () => cmd.create_folder(name));
}

export async function rename_folder(env: CrateEnv, id: number, name: string): Promise<void> {
  await change(env, () => cmd.rename_folder(id, name));
}

export async function delete_folder(env: CrateEnv, id: number): Promise<void> {
  await change(env, () => cmd.delete_folder(id));
}

export async function rename_saved_set(env: CrateEnv, id: number, name: string): Promise<void> {
  await change(env, () => cmd.rename_saved_set(id, name));
}

export async function delete_saved_set(env: CrateEnv, id: number): Promise<void> {
  const view = env.view();
  if (view.kind === "saved" && view.id === id) env.set_view({ kind: "all" });
  await change(env, () => cmd.delete_saved_set(id));
}

// A track row dropped on a crate: added, and the crate becomes the A-target. Only ids of library
// tracks count.
export async function drop_track(env: CrateEnv, crateId: number, data: DragData): Promise<boolean> {
  const trackId = dropped_id(data, DRAG_TRACK);
  const library = env.library();
  if (trackId === null || !library.tracks.some((t) => t.id === trackId)) return false;
  if (!library.crates.some((c) => c.id === crateId)) return false;
  await toggle_member(env, crateId, trackId, true);
  set_target(env, crateId);
  return true;
}

// A crate row dropped on a folder row (moved there, the folder opens) or on the crates heading
// (folder null: moved to the top level).
export async function drop_crate(
  env: CrateEnv,
  folder: number | null,
  data: DragData,
): Promise<boolean> {
  const crateId = dropped_id(data, DRAG_CRATE);
  const library = env.library();
  const crate = library.crates.find((c) => c.id === crateId);
  if (crate === undefined) return false;
  if (folder !== null) {
    if (!library.folders.some((f) => f.id === folder)) return false;
    env.set_prefs({ closedFolders: open_folder(env.prefs().closedFolders ?? [], folder) });
  }
  if (crate.folderId !== folder) await move_crate(env, crate.id, folder);
  return true;
}
