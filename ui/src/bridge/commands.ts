// One operation per back-end command the page uses, named after it, sending its arguments under
// the command's keys. Each resolves with the command's result or rejects with the back end's text.
import { HAS_BRIDGE, backend, call, error_text } from "./connection";
import type {
  AudioOutputs,
  DetailWaveform,
  ExportSelection,
  InputDevice,
  LibraryState,
  RecordingsList,
  RefreshStatus,
  Similar,
  Stick,
  TimelineClip,
  TrackDetail,
} from "./records";

type Id = number;
type Done = Promise<null>;

// Catalogue

export const library_state = (): Promise<LibraryState> => call("library_state", {});
export const track_detail = (id: Id): Promise<TrackDetail> => call("track_detail", { id });
export const track_waveform = (id: Id): Promise<DetailWaveform> => call("track_waveform", { id });
export const recording_waveform = (id: Id): Promise<DetailWaveform> =>
  call("recording_waveform", { id });
export const similar_tracks = (id: Id, limit = 10): Promise<Similar[]> =>
  call("similar_tracks", { id, limit });
// A rescan means nothing to the stand-in: without the bridge nothing is sent.
export const rescan = (): Done => (HAS_BRIDGE ? call("rescan", {}) : Promise.resolve(null));
export const set_root = (root: string): Done => call("set_root", { root });
export const refresh_status = (): Promise<RefreshStatus> => call("refresh_status", {});
export const reveal = (path: string): Done => call("reveal", { path });
export const set_rating = (id: Id, rating: number | null): Done =>
  call("set_rating", { id, rating });
export const set_notes = (id: Id, notes: string): Done => call("set_notes", { id, notes });
export const set_tag = (id: Id, tag: string, on: boolean): Done =>
  call("set_tag", { id, tag, on });
export const set_flag = (id: Id, reason: string | null): Done =>
  call("set_flag", { id, reason });
export const mark_played = (id: Id): Done => call("mark_played", { id });
export const set_cleared = (ids: Id[], cleared: boolean): Done =>
  call("set_cleared", { ids, cleared });
export const set_cue = (id: Id, slot: number, position: number | null): Done =>
  call("set_cue", { id, slot, position });
export const set_membership = (
  trackId: Id,
  crateId: Id,
  sectionId: Id | null,
  member: boolean,
): Done => call("set_membership", { trackId, crateId, sectionId, member });
export const set_timeline = (crateId: Id, clips: TimelineClip[]): Done =>
  call("set_timeline", { crateId, clips });
export const create_crate = (name: string): Promise<Id> => call("create_crate", { name });
export const rename_crate = (id: Id, name: string): Done => call("rename_crate", { id, name });
export const delete_crate = (id: Id): Done => call("delete_crate", { id });
export const move_crate = (id: Id, folderId: Id | null): Done =>
  call("move_crate", { id, folderId });
export const set_crate_archived = (id: Id, archived: boolean): Done =>
  call("set_crate_archived", { id, archived });
export const create_folder = (name: string): Promise<Id> => call("create_folder", { name });
export const rename_folder = (id: Id, name: string): Done => call("rename_folder", { id, name });
export const delete_folder = (id: Id): Done => call("delete_folder", { id });
export const save_set = (name: string, crateId: Id | null, clips: TimelineClip[]): Promise<Id> =>
  call("save_set", { name, crateId, clips });
export const rename_saved_set = (id: Id, name: string): Done =>
  call("rename_saved_set", { id, name });
export const delete_saved_set = (id: Id): Done => call("delete_saved_set", { id });
export const set_saved_set_clips = (id: Id, clips: TimelineClip[]): Done =>
  call("set_saved_set_clips", { id, clips });

// Playback

export const audio_outputs = (): Promise<AudioOutputs> => call("audio_outputs", {});
export const player_load = (id: Id, start: number | null, play: boolean): Done =>
  call("player_load", { id, start, play });
export const player_toggle = (): Done => call("player_toggle", {});
export const player_seek = (seconds: number): Done => call("player_seek", { seconds });
export const set_audio_output = (name: string | null): Done =>
  call("set_audio_output", { name });

// USB export

export const usb_sticks = (): Promise<Stick[]> => call("usb_sticks", {});
export const eject_stick = (stick: string): Done => call("eject_stick", { stick });
export const export_usb = (selection: ExportSelection, stick: string, replace: boolean): Done =>
  call("export_usb", {
    crateIds: selection.crateIds,
    setIds: selection.setIds,
    tags: selection.tags,
    library: selection.library,
    stick,
    replace,
  });

// Recording

export const record_inputs = (): Promise<InputDevice[]> => call("record_inputs", {});
export const record_open = (name: string | null): Done => call("record_open", { name });
export const record_close = (): Done => call("record_close", {});
export const record_start = (name: string, pair: number): Promise<string> =>
  call("record_start", { name, pair });
export const record_stop = (): Done => call("record_stop", {});
export const recordings = (): Promise<RecordingsList> => call("recordings", {});
export const recordings_folder = (): Promise<string> => call("recordings_folder", {});
export const make_tracklist = (path: string): Done => call("make_tracklist", { path });
export const player_load_recording = (id: Id, start: number | null, play: boolean): Done =>
  call("player_load_recording", { id, start, play });
export const move_recording = (id: Id, folderId: Id | null): Done =>
  call("move_recording", { id, folderId });
export const rename_recording = (id: Id, name: string): Done =>
  call("rename_recording", { id, name });
export const trash_recording = (id: Id): Done => call("trash_recording", { id });
export const set_recording_archived = (id: Id, archived: boolean): Done =>
  call("set_recording_archived", { id, archived });
export const create_recording_folder = (name: string): Done =>
  call("create_recording_folder", { name });
export const rename_recording_folder = (id: Id, name: string): Done =>
  call("rename_recording_folder", { id, name });
export const delete_recording_folder = (id: Id): Done =>
  call("delete_recording_folder", { id });

// Agent (used only by the chat)

export const agent_start = (): Promise<string> => call("agent_start", {});
export const agent_send = (line: string): Done => call("agent_send", { line });

// Opens the shell's folder chooser and makes the chosen folder the music folder. Resolves with the
// chosen folder, or null when the user cancelled or there is no chooser (the browser preview).
export async function choose_music_folder(): Promise<string | null> {
  if (!HAS_BRIDGE) return null;
  let chosen: string | null;
  try {
    chosen = await backend().chooseFolder("Choose your music folder");
  } catch (reason) {
    throw error_text(reason);
  }
  if (typeof chosen !== "string") return null;
  await set_root(chosen);
  return chosen;
}
