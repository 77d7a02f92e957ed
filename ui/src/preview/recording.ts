// The preview's recorder and recordings: two inputs with meters, takes that grow every 250 ms,
// three recordings in the list and a tracklist match of ten steps 120 ms apart.
import type { InputDevice, RecordingTrack } from "../bridge/records";
import { bool, int, opt_int, opt_text, text } from "./args";
import { RECORDINGS_DIR } from "./demo";
import type { Commands, Model } from "./model";

export const INPUTS: InputDevice[] = [
  { name: "MacBook Pro Microphone", channels: 1, rate: 48000 },
  { name: "XONE 96 USB 1", channels: 12, rate: 44100 },
];
export const LEVELS_MS = 33;
export const TAKE_MS = 250;
export const MATCH_STEPS = 10;
export const MATCH_MS = 120;
export const RECORDING_DETAIL_RATE = 10;
const HEADER_BYTES = 80;
// 24-bit stereo: three bytes a sample, two sides.
const BYTES_PER_FRAME = 6;

export function take_path(name: string): string {
  return `${RECORDINGS_DIR}/${name.replace(/[/:]/g, "-")}.wav`;
}

function usable_name(name: string): boolean {
  return name.trim() !== "" && !/[/:]/.test(name) && !name.startsWith(".");
}

export function recording_commands(m: Model): Commands {
  let levels: ReturnType<typeof setInterval> | undefined;
  let take: ReturnType<typeof setInterval> | undefined;
  const matching = new Set<string>();
  const status = () => m.hub.emit("recorder", m.recorder);

  const stop_levels = () => {
    if (levels === undefined) return;
    clearInterval(levels);
    levels = undefined;
    m.hub.emit("rec-levels", []);
  };
  const start_levels = (channels: number) => {
    clearInterval(levels);
    levels = setInterval(() => {
      const t = Date.now() / 1000;
      m.hub.emit(
        "rec-levels",
        Array.from({ length: channels }, (_, c) =>
          Math.round((0.35 + 0.3 * Math.abs(Math.sin(t * 3 + c))) * 1000) / 1000,
        ),
      );
    }, LEVELS_MS);
  };

  // Ten progress steps, then the recording is matched with entries drawn from the library.
  const match = (path: string) => {
    const recording = m.recordings.find((r) => r.path === path);
    if (recording === undefined) throw "unknown recording";
    if (matching.has(path)) return;
    matching.add(path);
    for (let i = 0; i < MATCH_STEPS; i++) {
      setTimeout(
        () => m.hub.emit("recordings", { kind: "matching", path, done: i + 1, total: MATCH_STEPS }),
        i * MATCH_MS,
      );
    }
    setTimeout(() => {
      matching.delete(path);
      if (recording.tracks.length === 0) {
        const analysed = m.tracks.filter((t) => t.analyzed).slice(0, 3);
        let at = 0;
        recording.tracks = analysed.map((t): RecordingTrack => {
          const entry = { trackId: t.id, heardFrom: at + 2, leadsFrom: at, heardUntil: at + 300, rate: 1, trackAt: 2 };
          at += 280;
          return entry;
        });
      }
      recording.matchedAt = Math.floor(Date.now() / 1000);
      m.recordings_changed();
    }, MATCH_STEPS * MATCH_MS);
  };

  return {
    record_inputs: () => INPUTS,
    record_open: (a, cmd) => {
      const name = opt_text(cmd, a, "name");
      if (m.recorder.recording) return null;
      const input = INPUTS.find((i) => i.name === name) ?? INPUTS[0]!;
      Object.assign(m.recorder, { input: input.name, rate: input.rate, channels: input.channels, error: null });
      start_levels(input.channels);
      status();
      return null;
    },
    record_close: () => {
      if (m.recorder.recording) return null;
      Object.assign(m.recorder, { input: null, rate: 0, channels: 0, error: null });
      stop_levels();
      status();
      return null;
    },
    record_start: (a, cmd) => {
      const name = text(cmd, a, "name");
      const pair = int(cmd, a, "pair");
      const path = take_path(name);
      const r = m.recorder;
      if (r.recording) return path;
      if (r.input === null) {
        r.error = "no input open";
      } else if (pair * 2 + 1 >= Math.max(r.channels, 2)) {
        r.error = `${r.input} has no channels ${pair * 2 + 1}–${pair * 2 + 2}`;
      } else {
        r.error = null;
        r.recording = true;
        r.take = { path, first: pair * 2, seconds: 0, bytes: HEADER_BYTES, clipped: 0, dropped: 0 };
        const started = Date.now();
        take = setInterval(() => {
          const t = m.recorder.take;
          if (t === null) return;
          t.seconds = (Date.now() - started) / 1000;
          t.bytes = HEADER_BYTES + Math.round(t.seconds * m.recorder.rate) * BYTES_PER_FRAME;
          status();
        }, TAKE_MS);
      }
      status();
      return path;
    },
    record_stop: () => {
      const r = m.recorder;
      if (!r.recording || r.take === null) return null;
      clearInterval(take);
      r.recording = false;
      status();
      const finished = r.take;
      const name = finished.path.slice(RECORDINGS_DIR.length + 1, -".wav".length);
      m.recordings.push({
        id: m.next_id("recording", m.recordings),
        path: finished.path,
        name,
        folderId: null,
        archived: false,
        duration: finished.seconds,
        recordedAt: Math.floor(Date.now() / 1000),
        matchedAt: null,
        tracks: [],
      });
      m.recordings_changed();
      match(finished.path);
      return null;
    },
    recordings: () => ({ recordings: m.recordings, folders: m.recordingFolders }),
    recordings_folder: () => RECORDINGS_DIR,
    make_tracklist: (a, cmd) => {
      match(text(cmd, a, "path"));
      return null;
    },
    move_recording: (a, cmd) => {
      const recording = m.recording(int(cmd, a, "id"));
      const folderId = opt_int(cmd, a, "folderId");
      if (folderId !== null && !m.recordingFolders.some((f) => f.id === folderId)) throw "unknown folder";
      recording.folderId = folderId;
      m.recordings_changed();
      return null;
    },
    rename_recording: (a, cmd) => {
      const recording = m.recording(int(cmd, a, "id"));
      const name = text(cmd, a, "name");
      if (!usable_name(name)) throw "not a usable file name";
      recording.name = name;
      recording.path = take_path(name);
      m.recordings_changed();
      return null;
    },
    trash_recording: (a, cmd) => {
      const id = int(cmd, a, "id");
      m.recording(id);
      m.recordings = m.recordings.filter((r) => r.id !== id);
      m.recordings_changed();
      return null;
    },
    set_recording_archived: (a, cmd) => {
      m.recording(int(cmd, a, "id")).archived = bool(cmd, a, "archived");
      m.recordings_changed();
      return null;
    },
    create_recording_folder: (a, cmd) => {
      m.recordingFolders.push({ id: m.next_id("recording-folder", m.recordingFolders), name: text(cmd, a, "name") });
      m.recordings_changed();
      return null;
    },
    rename_recording_folder: (a, cmd) => {
      const id = int(cmd, a, "id");
      const folder = m.recordingFolders.find((f) => f.id === id);
      if (folder === undefined) throw "unknown folder";
      folder.name = text(cmd, a, "name");
      m.recordings_changed();
      return null;
    },
    delete_recording_folder: (a, cmd) => {
      const id = int(cmd, a, "id");
      m.recordingFolders = m.recordingFolders.filter((f) => f.id !== id);
      for (const r of m.recordings) if (r.folderId === id) r.folderId = null;
      m.recordings_changed();
      return null;
    },
  };
}
