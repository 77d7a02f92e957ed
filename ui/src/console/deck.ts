// What the console shows of a deck recording: its tracklist entries that name a library track,
// each from its time (where the track leads in, else where it is first heard), and the entry
// playing at a position.
import type { Recording, RecordingTrack, TrackInfo } from "../bridge/records";

export interface Entry {
  time: number;
  until: number;
  track: TrackInfo;
}

export function entries(recording: Recording, tracks: ReadonlyMap<number, TrackInfo>): Entry[] {
  return recording.tracks.flatMap((e: RecordingTrack) => {
    const track = e.trackId === null ? undefined : tracks.get(e.trackId);
    return track === undefined ? [] : [{ time: e.leadsFrom ?? e.heardFrom, until: e.heardUntil, track }];
  });
}

// The last entry begun by the position (half a second early), unless it ended over 30 s ago.
export function current_entry(list: readonly Entry[], position: number): Entry | null {
  let current: Entry | null = null;
  for (const e of list) if (e.time <= position + 0.5) current = e;
  return current !== null && position < current.until + 30 ? current : null;
}
