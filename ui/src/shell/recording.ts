// A recording's tracklist as the page uses it: the entries naming a library track, each with the
// time it is heard from, and the entry playing at a position.
import type { Recording, TrackInfo } from "../bridge/records";

export interface TracklistEntry {
  track: TrackInfo;
  time: number;
  until: number;
}

export function tracklist(
  recording: Recording,
  tracks: ReadonlyMap<number, TrackInfo>,
): TracklistEntry[] {
  const out: TracklistEntry[] = [];
  for (const e of recording.tracks) {
    const track = e.trackId === null ? undefined : tracks.get(e.trackId);
    if (track === undefined) continue;
    out.push({ track, time: e.leadsFrom ?? e.heardFrom, until: e.heardUntil });
  }
  return out;
}

// The entry starting at most 0.5 s after the position, while the position is less than 30 s past
// its end; -1 for none.
export function current_entry(entries: readonly TracklistEntry[], position: number): number {
  let i = -1;
  entries.forEach((e, k) => {
    if (e.time <= position + 0.5) i = k;
  });
  if (i < 0) return -1;
  return position < (entries[i] as TracklistEntry).until + 30 ? i : -1;
}

// The entry a step goes to from the position: the next one going forward; going back, the
// current entry's start when more than 3 s past it, else the one before. Outside any entry the
// last entry started before the position counts as current. null: forward past the last entry
// (nothing to do); a time of 0: back before the first.
export function recording_step_target(
  entries: readonly TracklistEntry[],
  position: number,
  direction: 1 | -1,
): number | null {
  let i = current_entry(entries, position);
  if (i < 0) {
    i = -1;
    entries.forEach((e, k) => {
      if (e.time <= position) i = k;
    });
  }
  if (direction === 1) return entries[i + 1]?.time ?? null;
  const here = entries[i];
  if (here !== undefined && position - here.time > 3) return here.time;
  return entries[i - 1]?.time ?? 0;
}
