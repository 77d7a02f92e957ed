// Track records for the list's tests: every field at a plain default, the given ones set.
import type { Crate, LibraryState, TrackInfo } from "../../../src/bridge/records";
import type { RowSource } from "../../../src/tracklist/rows";

export function track(id: number, fields: Partial<TrackInfo> = {}): TrackInfo {
  return {
    id,
    path: `/music/${id}.mp3`,
    size: 1000,
    title: `T${id}`,
    artist: `A${id}`,
    genre: null,
    comment: null,
    tagBpm: null,
    tagKey: null,
    notes: null,
    tags: [],
    missing: false,
    analyzed: true,
    duration: 300,
    bpm: 120,
    bpmConfidence: 0.9,
    key: "8A",
    keyConfidence: 0.9,
    lufs: -8,
    brightness: 2000,
    onsetRate: 3,
    cutoffHz: 20000,
    firstDownbeat: 0.1,
    flag: null,
    played: false,
    cleared: false,
    rating: null,
    styles: [],
    bright: 0.5,
    arousal: 0.5,
    ...fields,
  };
}

export function crate(id: number, fields: Partial<Crate> = {}): Crate {
  return { id, name: `C${id}`, sourcePath: null, folderId: null, archived: false, sections: [], loose: [], timeline: [], ...fields };
}

// The shell's derived lists over a library, as the rows are built from them.
export function source(tracks: TrackInfo[], crates: Crate[] = [], extra: Partial<LibraryState> = {}): RowSource {
  const library: LibraryState = { root: "/music", tracks, crates, folders: [], savedSets: [], ...extra };
  const inCrate = new Set(crates.flatMap((c) => [...c.loose, ...c.sections.flatMap((s) => s.trackIds)]));
  const present = tracks.filter((t) => !t.missing);
  return {
    library,
    byId: new Map(tracks.map((t) => [t.id, t])),
    present,
    inbox: present.filter((t) => !inCrate.has(t.id) && !t.cleared),
    flagged: tracks.filter((t) => t.flag !== null),
    recordings: [],
    floor: 0,
  };
}
