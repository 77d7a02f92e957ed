// The recordings' operations, for the sidebar's rows and menus and the recording view. Every change
// goes through a recording command, which announces it with the "recordings" event; the list is
// read again after each as well, so the page is right even when an event is missed. A refused
// command shows the back end's text in an error toast and changes nothing on the page.
import * as cmd from "../bridge/commands";
import type { PlayerStatus, Recording, RecordingFolder } from "../bridge/records";
import type { Prefs } from "../prefs/prefs";
import type { View } from "../shell";
import { DRAG_SET, dropped_id, type DragData } from "../sidebar/drag";
import { open_folder } from "../sidebar/tree";

// What the operations read and change of the page; getters give the state as it is now.
export interface RecordingEnv {
  recordings(): readonly Recording[];
  folders(): readonly RecordingFolder[];
  prefs(): Prefs;
  set_prefs(change: Partial<Prefs>): void;
  player(): PlayerStatus;
  set_view(view: View): void;
  // Reads the recordings and their folders again.
  load(): Promise<void>;
  toast(text: string, error?: boolean): void;
  // The page's own: a match started with its progress shown, the trash (leaving the view when it
  // was open, with its toast), and a time of a recording played.
  find_tracks(path: string): Promise<boolean>;
  trash(id: number): Promise<boolean>;
  seek_in_recording(id: number, seconds: number): Promise<void>;
  // Plays or pauses what is on deck.
  toggle(): Promise<unknown>;
}

async function change(env: RecordingEnv, run: () => Promise<unknown>): Promise<boolean> {
  let ok = true;
  try {
    await run();
  } catch (reason) {
    ok = false;
    env.toast(String(reason), true);
  }
  await env.load();
  return ok;
}

export function open_recording(env: RecordingEnv, id: number): void {
  env.set_view({ kind: "recording", id });
}

export async function archive(env: RecordingEnv, r: Recording, archived: boolean): Promise<void> {
  if (await change(env, () => cmd.set_recording_archived(r.id, archived))) {
    env.toast(archived ? "Archived" : "Back from the archive");
  }
}

// A new name, when it differs; the back end refuses names that make no usable file name.
export async function rename(env: RecordingEnv, r: Recording, name: string | null): Promise<void> {
  if (name === null || name === r.name) return;
  await change(env, () => cmd.rename_recording(r.id, name));
}

export async function move(env: RecordingEnv, r: Recording, folderId: number | null): Promise<void> {
  await change(env, () => cmd.move_recording(r.id, folderId));
}

export async function reveal(env: RecordingEnv, r: Recording): Promise<void> {
  try {
    await cmd.reveal(r.path);
  } catch (reason) {
    env.toast(String(reason), true);
  }
}

// "Play set": from the start.
export function play_set(env: RecordingEnv, r: Recording): Promise<void> {
  return env.seek_in_recording(r.id, 0);
}

export async function create_folder(env: RecordingEnv, name: string | null): Promise<void> {
  if (name === null) return;
  await change(env, () => cmd.create_recording_folder(name));
}

export async function rename_folder(env: RecordingEnv, id: number, name: string | null): Promise<void> {
  const folder = env.folders().find((f) => f.id === id);
  if (name === null || folder === undefined || folder.name === name) return;
  await change(env, () => cmd.rename_recording_folder(id, name));
}

// The folder goes; its recordings stay, at the top level.
export async function delete_folder(env: RecordingEnv, id: number): Promise<void> {
  await change(env, () => cmd.delete_recording_folder(id));
}

// A recording row dropped on a folder row (moved there, the folder opens) or on the heading
// (folder null: out of any folder). Only the page's own type with the id of a listed recording
// counts.
export async function drop_recording(
  env: RecordingEnv,
  folder: number | null,
  data: DragData,
): Promise<boolean> {
  const id = dropped_id(data, DRAG_SET);
  const r = env.recordings().find((x) => x.id === id);
  if (r === undefined) return false;
  if (folder !== null) {
    if (!env.folders().some((f) => f.id === folder)) return false;
    const closed = env.prefs().closedSetFolders ?? [];
    if (closed.includes(folder)) env.set_prefs({ closedSetFolders: open_folder(closed, folder) });
  }
  if (r.folderId !== folder) await move(env, r, folder);
  return true;
}
