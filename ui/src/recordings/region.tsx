// The recordings in the page: the sidebar's section and the recording view's header keys, their
// inputs from the page state, their changes through the page's operations.
import { useMemo } from "react";
import { usePage, usePageController, type PageController } from "../shell";
import type { RecordingEnv } from "./ops";
import { RecordingKeys } from "./RecordingKeys";
import { RecordingsSection as Section } from "./RecordingsSection";

export function recording_env(page: PageController): RecordingEnv {
  return {
    recordings: () => page.state.recordings,
    folders: () => page.state.recordingFolders,
    prefs: () => page.state.prefs,
    set_prefs: (change) => page.set_prefs(change),
    player: () => page.state.player,
    set_view: (view) => page.set_view(view),
    load: () => page.load_recordings(),
    toast: (text, error = false) => page.toast(text, error),
    find_tracks: (path) => page.find_tracks(path),
    trash: (id) => page.trash_recording(id),
    seek_in_recording: (id, seconds) => page.seek_in_recording(id, seconds),
    toggle: () => page.toggle(),
  };
}

function useRecordingEnv(): RecordingEnv {
  const page = usePageController();
  return useMemo(() => recording_env(page), [page]);
}

export function RecordingsSection() {
  const { state, derived } = usePage();
  const env = useRecordingEnv();
  return (
    <Section
      recordings={state.recordings}
      folders={state.recordingFolders}
      matching={state.matching}
      byId={derived.lib.byId}
      open={state.view.kind === "recording" ? state.view.id : null}
      prefs={state.prefs}
      env={env}
    />
  );
}

export function RecordingHeaderKeys() {
  const { state, derived } = usePage();
  const env = useRecordingEnv();
  const r = derived.view.recording;
  if (r === null) return null;
  const onDeck = state.player.recordingId === r.id;
  return (
    <RecordingKeys
      recording={r}
      entries={derived.view.entries}
      onDeck={onDeck}
      playing={onDeck && state.player.playing}
      matching={state.matching.has(r.path)}
      env={env}
    />
  );
}
