// The console and the timeline on the preview's mock back end, without the rest of the page: a
// small stand-in for the shell's state (library, detail caches, player status with the shown
// position advancing every 50 ms, zoom, selection). Scenes are chosen by URL parameters:
//   play=<track id>[&at=<s>]  load a track paused there;  rec=<recording id>&at=<s>  a recording;
//   zoom=<z>;  clips=0  an empty timeline;  noTimeline=1  the console alone;
//   fail=<command>,...  commands the mock refuses from the start;  tracks=<n>  a larger library.
// For the browser checks and the benchmark; window.scene exposes what they read and drive.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import {
  library_state,
  player_load,
  player_load_recording,
  player_seek,
  recording_waveform,
  recordings,
  set_timeline,
  track_detail,
  track_waveform,
} from "../../../src/bridge/commands";
import { install_backend } from "../../../src/bridge/connection";
import { hold, on_player } from "../../../src/bridge/events";
import type {
  DetailWaveform,
  LibraryState,
  PlayerStatus,
  Recording,
  TimelineClip,
  TrackDetail,
} from "../../../src/bridge/records";
import { Console, type DeckRecording } from "../../../src/console/Console";
import { draw_waveform } from "../../../src/console/draw";
import { current_entry, tracklist } from "../../../src/shell/recording";
import { recording_duration, zoom_by } from "../../../src/console/wavegeom";
import { PreviewBackend } from "../../../src/preview/backend";
import { follow_theme } from "../../../src/theme/theme";
import { commit_clips, play_from_timeline, save_crate_as_set, useShownClips } from "../../../src/timeline/edits";
import { TimelinePanel } from "../../../src/timeline/TimelinePanel";
import "../../../src/styles/fonts";
import "../../../src/styles/theme.css";

const q = new URLSearchParams(location.search);
const backend = new PreviewBackend({ tracks: Number(q.get("tracks") ?? 14) });
install_backend(backend);

interface SceneHooks {
  sent: { cmd: string; args: Record<string, unknown> }[];
  toasts: [string, boolean][];
  theme(mode: "light" | "dark" | "auto"): void;
  fail: Set<string>;
  ready: boolean;
  // The console's duration and view, for reading its pixels.
  deck: { duration: number; position: number; zoom: number };
  // The player, driven as the page would (for putting it back between checks).
  player: { seek(seconds: number): Promise<null> };
  // For the benchmark: the drawing, a change of the clips drawn at once, the detail commands.
  bench: {
    draw_waveform: typeof draw_waveform;
    track_detail: typeof track_detail;
    track_waveform: typeof track_waveform;
    change_now(clips: TimelineClip[]): void;
    flush(run: () => void): void;
  };
}
const hooks: SceneHooks = {
  sent: [],
  toasts: [],
  theme: () => {},
  fail: new Set((q.get("fail") ?? "").split(",").filter((c) => c !== "")),
  ready: false,
  deck: { duration: 0, position: 0, zoom: 1 },
  player: { seek: (seconds) => player_seek(seconds) },
  bench: {
    draw_waveform,
    track_detail,
    track_waveform,
    change_now: () => {},
    flush: (run) => flushSync(run),
  },
};
declare global {
  interface Window {
    scene: SceneHooks;
  }
}
window.scene = hooks;
// Every command is recorded; the ones named in `fail` are refused.
const invoke = backend.invoke.bind(backend);
backend.invoke = (cmd, args) => {
  hooks.sent.push({ cmd, args });
  if (hooks.fail.has(cmd)) return Promise.reject(`refused: ${cmd}`);
  return invoke(cmd, args);
};

function Scene() {
  const [lib, setLib] = useState<LibraryState | null>(null);
  const [recs, setRecs] = useState<Recording[]>([]);
  const [details, setDetails] = useState(new Map<number, TrackDetail>());
  const [hires, setHires] = useState(new Map<number, DetailWaveform>());
  const [recWave, setRecWave] = useState<DetailWaveform | null>(null);
  const [status, setStatus] = useState<PlayerStatus | null>(null);
  const [shown, setShown] = useState(0);
  const [zoom, setZoom] = useState(Number(q.get("zoom") ?? 1));
  const [selected, setSelected] = useState<number | null>(Number(q.get("play") ?? 1));
  const [mode, setMode] = useState<"light" | "dark" | "auto">("auto");
  hooks.theme = setMode;
  useEffect(() => follow_theme(mode), [mode]);

  const reload = useCallback(() => library_state().then(setLib), []);
  useEffect(() => {
    void reload();
    recordings().then((r) => setRecs(r.recordings));
  }, [reload]);
  useEffect(() => hold(on_player(setStatus)), []);
  // The shown position: the status's, advanced while playing.
  const arrived = useRef({ at: 0, position: 0 });
  useEffect(() => {
    arrived.current = { at: performance.now(), position: status?.position ?? 0 };
    setShown(status?.position ?? 0);
    if (!status?.playing) return;
    const timer = setInterval(
      () => setShown(arrived.current.position + (performance.now() - arrived.current.at) / 1000),
      50,
    );
    return () => clearInterval(timer);
  }, [status]);

  useEffect(() => {
    const at = Number(q.get("at") ?? 100);
    if (q.has("play")) void player_load(Number(q.get("play")), at, false);
    if (q.has("rec")) {
      const id = Number(q.get("rec"));
      void player_load_recording(id, at, false);
      recording_waveform(id).then(setRecWave);
    }
    if (q.get("clips") === "0") void set_timeline(1, []).then(reload);
  }, [reload]);

  const requestDetail = useCallback((id: number) => {
    track_detail(id).then(
      (d) => setDetails((m) => new Map(m).set(id, d)),
      () => {},
    );
  }, []);
  const deckId = status?.trackId ?? selected;
  useEffect(() => {
    if (deckId === null) return;
    requestDetail(deckId);
    track_waveform(deckId).then(
      (w) => setHires((m) => new Map(m).set(deckId, w)),
      () => {},
    );
  }, [deckId, requestDetail]);

  const crate = lib?.crates[0] ?? null;
  const owner = useMemo(() => (crate ? { kind: "crate" as const, id: crate.id } : null), [crate?.id]);
  const toast = useCallback((text: string, error = false) => void hooks.toasts.push([text, error]), []);
  const commit = useCallback(
    (next: TimelineClip[]) => (owner === null ? Promise.resolve() : commit_clips(owner, next, reload, toast)),
    [owner, reload, toast],
  );
  const { clips, change } = useShownClips(crate?.timeline ?? [], commit);
  hooks.bench.change_now = (next) => flushSync(() => change(next));
  const tracks = useMemo(() => new Map((lib?.tracks ?? []).map((t) => [t.id, t])), [lib]);
  const energy = useMemo(
    () => new Map((lib?.tracks ?? []).filter((t) => t.analyzed).map((t, i) => [t.id, 1 + ((i * 7) % 10)])),
    [lib],
  );
  const pool = useMemo(() => lib?.tracks ?? [], [lib]);
  if (lib === null || crate === null) return null;
  hooks.ready = true;

  const recording = recs.find((r) => r.id === status?.recordingId) ?? null;
  let deckRecording: DeckRecording | null = null;
  if (recording !== null) {
    const list = tracklist(recording, tracks);
    deckRecording = {
      id: recording.id,
      name: recording.name,
      waveform: recWave,
      duration: recording_duration(status?.duration ?? null, recording.duration),
      entryStarts: list.map((e) => e.time),
      current: list[current_entry(list, shown)]?.track ?? null,
    };
  }
  const track = deckId === null ? null : (tracks.get(deckId) ?? null);
  hooks.deck = { duration: deckRecording?.duration ?? track?.duration ?? 0, position: shown, zoom };
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 16, padding: 16 }}>
      {q.get("noTimeline") !== "1" && (
        <TimelinePanel
          clips={clips}
          crateSize={14}
          pool={pool}
          tracks={tracks}
          energy={energy}
          floor={0.5}
          details={details}
          requestDetail={requestDetail}
          selected={selected}
          playerTrackId={status?.trackId ?? null}
          position={shown}
          canSave
          onSelect={setSelected}
          onPlay={(t, at) =>
            play_from_timeline(t, at, { trackId: status?.trackId ?? null, playing: status?.playing ?? false }, setSelected, toast)
          }
          onChange={change}
          onSave={() => void save_crate_as_set(crate, lib.savedSets, reload, toast)}
          onClose={() => {}}
        />
      )}
      <Console
        recording={deckRecording}
        track={track}
        detail={track === null ? null : (details.get(track.id) ?? null)}
        hires={track === null ? null : (hires.get(track.id) ?? null)}
        loaded={track !== null && status?.trackId === track.id}
        position={shown}
        zoom={zoom}
        onZoomBy={(f) => setZoom((z) => zoom_by(z, f))}
        error={status?.error ?? null}
        onError={(t) => toast(t, true)}
      />
    </div>
  );
}

const root = document.getElementById("root");
if (root !== null) createRoot(root).render(<Scene />);
