// The console in the page: the deck from the page's state, the shown position, the zoom, and the
// deck recording's waveform fetched here.
import { memo, useDeferredValue, useEffect, useMemo, useState } from "react";
import { recording_waveform } from "../bridge/commands";
import type { DetailWaveform } from "../bridge/records";
import { current_entry, usePage, usePosition, type PageApi } from "../shell";
import { Console, type DeckRecording } from "./Console";
import { recording_duration } from "./wavegeom";

// The console follows the page in a render of its own, after the urgent one: a j press paints
// the list's change without waiting for the deck's waveform to be drawn again.
export function ConsoleRegion() {
  return <ConsoleOf api={useDeferredValue(usePage())} />;
}

const ConsoleOf = memo(function ConsoleOf({ api }: { api: PageApi }) {
  const { state, derived, page } = api;
  const position = usePosition();
  const { track, loaded, recording, entries } = derived.deck;
  const recordingId = recording?.id ?? null;

  // The deck recording's waveform; a failure leaves the waveform undrawn.
  const [wave, setWave] = useState<{ id: number; wave: DetailWaveform } | null>(null);
  useEffect(() => {
    if (recordingId === null) return;
    let live = true;
    recording_waveform(recordingId).then(
      (w) => live && setWave({ id: recordingId, wave: w }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [recordingId]);

  const starts = useMemo(() => entries.map((e) => e.time), [entries]);
  const current = recording === null ? -1 : current_entry(entries, position);
  const currentTrack = current < 0 ? null : (entries[current]?.track ?? null);
  const duration = recording === null ? 0 : recording_duration(state.player.duration, recording.duration);
  const waveform = wave !== null && wave.id === recordingId ? wave.wave : null;
  const deck = useMemo(
    (): DeckRecording | null =>
      recording === null
        ? null
        : { id: recording.id, name: recording.name, waveform, duration, entryStarts: starts, current: currentTrack },
    [recording, waveform, duration, starts, currentTrack],
  );

  return (
    <Console
      recording={deck}
      track={track}
      detail={track === null ? null : (state.details.get(track.id) ?? null)}
      hires={track === null ? null : (state.hires.get(track.id) ?? null)}
      loaded={loaded}
      position={position}
      zoom={state.zoom}
      onZoomBy={(f) => page.zoom_by(f)}
      error={state.player.error}
      onError={(t) => page.toast(t, true)}
    />
  );
});
