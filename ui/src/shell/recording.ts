// A recording's tracklist as the page uses it: the entries naming a library track, each with the
// time it is heard from, the entry playing at a position, where a step goes, and the tracklist as
// text.
import type { Recording, TrackInfo } from "../bridge/records";
import { set_time } from "../format";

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

// The last entry starting at most 0.5 s after the position, while the position is less than 30 s
// past its end; -1 for none.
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

// Times within a recording are written with hours once it lasts an hour.
export function long_recording(recording: Pick<Recording, "duration">): boolean {
  return (recording.duration ?? 0) >= 3600;
}

// The tracklist as copied: "{time} {artist} – {title}" a line, the artist and its dash only when
// there is an artist.
export function tracklist_text(entries: readonly TracklistEntry[], long: boolean): string {
  return entries
    .map((e) => {
      const who = e.track.artist === "" ? "" : `${e.track.artist} – `;
      return `${set_time(e.time, long)} ${who}${e.track.title}`;
    })
    .join("\n");
}

// The title of a recording's view: its file's name without the extension. The name the back end
// gives is already that; dots inside it ("Set 2026-06-20 23.10") are part of the name.
export function recording_title(recording: Pick<Recording, "path" | "name">): string {
  const file = recording.path.slice(recording.path.lastIndexOf("/") + 1);
  const dot = file.lastIndexOf(".");
  const stem = dot > 0 ? file.slice(0, dot) : file;
  return stem === "" ? recording.name : stem;
}
