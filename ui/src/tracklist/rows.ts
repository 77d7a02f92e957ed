// The rows of the list for each view: the view's tracks passing the filter, sorted or grouped
// under section headings. Pure; the list and the shell both read the array it builds.
import type { Crate, LibraryState, Recording, SavedSet, TrackInfo } from "../bridge/records";
import type { Filter } from "../filter/filter";
import { tracklist } from "../shell/recording";
import { DEFAULT_SORT, type ListRow, type Sort, type SortKey, type View } from "../shell/state";
import { passes_all, predicate } from "../filter/search";
import { count } from "../format";
import { ROLES } from "../mix/mix";

export { DEFAULT_SORT } from "../shell/state";
export type { ListRow, Sort, SortKey, TrackRow, View } from "../shell/state";

// What the rows are built from: the library and the shell's derived lists.
export interface RowSource {
  library: LibraryState;
  byId: ReadonlyMap<number, TrackInfo>;
  present: TrackInfo[];
  inbox: TrackInfo[];
  flagged: TrackInfo[];
  recordings: Recording[];
  floor: number;
}

let collator: Intl.Collator | undefined;
const titles = () => (collator ??= new Intl.Collator(undefined));

const key_number = (k: string) => Number.parseInt(k, 10) || 0;

// For each key: whether a track has a value, and the ascending comparison of two that have.
const SORTS: Record<Exclude<SortKey, "added">, [(t: TrackInfo) => boolean, (a: TrackInfo, b: TrackInfo) => number]> = {
  title: [() => true, (a, b) => titles().compare(a.title, b.title)],
  artist: [(t) => t.artist !== "", (a, b) => titles().compare(a.artist, b.artist) || titles().compare(a.title, b.title)],
  bpm: [(t) => t.bpm !== null, (a, b) => a.bpm! - b.bpm!],
  key: [
    (t) => t.key !== null,
    (a, b) => key_number(a.key!) - key_number(b.key!) || (a.key! < b.key! ? -1 : a.key! > b.key! ? 1 : 0),
  ],
  rating: [(t) => t.rating !== null, (a, b) => a.rating! - b.rating!],
  length: [(t) => t.duration !== null, (a, b) => a.duration! - b.duration!],
};

// The keys that are one number: sorted as numbers copied out once, not read off the records at
// every comparison, which at 50,000 tracks was most of a sort's time.
const NUMBERS: Partial<Record<SortKey, (t: TrackInfo) => number>> = {
  bpm: (t) => t.bpm!,
  rating: (t) => t.rating!,
  length: (t) => t.duration!,
};

// Sorts by the key; tracks without a value follow in their earlier order. Generic over the row
// shape so that recording rows keep their time.
export function sort_by<T>(items: T[], sort: Sort, track: (item: T) => TrackInfo): T[] {
  if (sort.key === "added") return items;
  const [has, compare] = SORTS[sort.key];
  const valued: T[] = [];
  const rest: T[] = [];
  for (const i of items) (has(track(i)) ? valued : rest).push(i);
  const number = NUMBERS[sort.key];
  let sorted: T[];
  if (number === undefined) {
    sorted = valued.sort((a, b) => compare(track(a), track(b)));
  } else {
    const keys = new Float64Array(valued.length);
    const order = new Uint32Array(valued.length);
    for (let i = 0; i < valued.length; i++) {
      keys[i] = number(track(valued[i]!));
      order[i] = i;
    }
    // Ties keep their earlier order, as the stable sort of the records did.
    order.sort((a, b) => keys[a]! - keys[b]! || a - b);
    sorted = Array.from(order, (i) => valued[i]!);
  }
  if (sort.desc) sorted.reverse();
  return sorted.concat(rest);
}

// A new array when sorted; the view's order is the list itself.
export const sort_tracks = (tracks: TrackInfo[], sort: Sort): TrackInfo[] =>
  sort.key === "added" ? tracks : sort_by([...tracks], sort, (t) => t);

// The sortable headings and their starting direction.
export const SORT_HEADINGS: ReadonlyArray<{ key: Exclude<SortKey, "added">; label: string }> = [
  { key: "title", label: "TRACK" },
  { key: "artist", label: "ARTIST" },
  { key: "bpm", label: "BPM" },
  { key: "key", label: "KEY" },
  { key: "rating", label: "RATING" },
  { key: "length", label: "LENGTH" },
];
const starts_desc = (key: SortKey) => key === "rating";

// A click on a heading: its starting direction, then the other, then back to the view's order.
export function next_sort(current: Sort, key: Exclude<SortKey, "added">): Sort {
  if (current.key !== key) return { key, desc: starts_desc(key) };
  if (current.desc === starts_desc(key)) return { key, desc: !current.desc };
  return DEFAULT_SORT;
}

export function heading_label(sort: Sort, key: SortKey, label: string): string {
  if (sort.key !== key) return label;
  return `${label}, ${sort.desc ? "descending" : "ascending"}`;
}

// The last list given to track_rows and its rows: a reload with a few tracks changed in place (an
// analysis run's every notice) gives back the same row objects for the others, rather than 50,000
// new ones.
let lastTracks: readonly TrackInfo[] = [];
let lastRows: readonly ListRow[] = [];

function track_rows(tracks: TrackInfo[]): ListRow[] {
  const before = lastTracks;
  const rows = lastRows;
  const same = before.length === tracks.length;
  const out = tracks.map((track, i): ListRow => (same && before[i] === track ? rows[i]! : { kind: "track", track, time: null }));
  lastTracks = tracks;
  lastRows = out;
  return out;
}

const first_role = (t: TrackInfo) => ROLES.find((r) => t.tags.includes(r));

function crate_rows(crate: Crate, src: RowSource, pass: (t: TrackInfo) => boolean, sort: Sort): ListRow[] {
  const members = (ids: number[]) =>
    ids.map((id) => src.byId.get(id)).filter((t): t is TrackInfo => t !== undefined && !t.missing);
  if (sort.key !== "added") {
    const all = [...crate.sections.flatMap((s) => s.trackIds), ...crate.loose];
    return track_rows(sort_tracks(members(all).filter(pass), sort));
  }
  if (crate.sections.length > 0) {
    const rows: ListRow[] = [];
    const group = (name: string, tracks: TrackInfo[]) => {
      rows.push({ kind: "heading", name, tracks });
      rows.push(...track_rows(tracks));
    };
    for (const s of crate.sections) group(s.name, members(s.trackIds).filter(pass));
    if (crate.loose.length > 0) group("Unsorted", members(crate.loose).filter(pass));
    return rows;
  }
  const tracks = members(crate.loose).filter(pass);
  if (!tracks.some((t) => first_role(t) !== undefined)) return track_rows(tracks);
  const rows: ListRow[] = [];
  const group = (name: string, of: TrackInfo[]) => {
    if (of.length === 0) return;
    rows.push({ kind: "heading", name, tracks: of });
    rows.push(...track_rows(of));
  };
  for (const role of ROLES) group(role, tracks.filter((t) => first_role(t) === role));
  group("Unsorted", tracks.filter((t) => first_role(t) === undefined));
  return rows;
}

export interface RowInput {
  view: View;
  filter: Filter;
  sort: Sort;
  // The "sounds like" scores of the like anchor, when loaded.
  similar: ReadonlyMap<number, number> | null;
}

// The rows of the open view.
export function build_rows(src: RowSource, { view, filter, sort, similar }: RowInput): ListRow[] {
  const f = view.kind === "flagged" ? { ...filter, hideFlagged: false } : filter;
  const anchor = f.like === null ? undefined : src.byId.get(f.like.id);
  const pass = predicate(f, anchor, src.floor, similar);
  switch (view.kind) {
    case "all":
    case "inbox":
    case "flagged": {
      const base = view.kind === "all" ? src.present : view.kind === "inbox" ? src.inbox : src.flagged;
      const passing = passes_all(f) ? base : base.filter(pass);
      if (sort.key === "added" && anchor !== undefined && f.like !== null && f.like.mode !== "mix" && similar) {
        const score = (t: TrackInfo) => (t.id === anchor.id ? Infinity : (similar.get(t.id) ?? 0));
        return track_rows([...passing].sort((a, b) => score(b) - score(a)));
      }
      return track_rows(sort_tracks(passing, sort));
    }
    case "recording": {
      const rec = src.recordings.find((r) => r.id === view.id);
      if (rec === undefined) return [];
      const entries = tracklist(rec, src.byId).filter((e) => pass(e.track));
      if (sort.key === "added") return entries.map((e) => ({ kind: "track", track: e.track, time: e.time }));
      return track_rows(sort_tracks(entries.map((e) => e.track), sort));
    }
    case "saved": {
      const set: SavedSet | undefined = src.library.savedSets.find((s) => s.id === view.id);
      if (set === undefined) return [];
      const tracks = set.clips
        .map((c) => src.byId.get(c.trackId))
        .filter((t): t is TrackInfo => t !== undefined && !t.missing)
        .filter(pass);
      return track_rows(sort_tracks(tracks, sort));
    }
    case "crate": {
      const crate = src.library.crates.find((c) => c.id === view.id);
      return crate === undefined ? [] : crate_rows(crate, src, pass, sort);
    }
    case "claude":
      return [];
  }
}

// The BPM text of a section heading: one value when all round alike, else the range.
export function heading_bpm(tracks: TrackInfo[]): string {
  const bpms = tracks.filter((t) => t.bpm !== null).map((t) => Math.round(t.bpm!));
  if (bpms.length === 0) return "";
  const min = bpms.reduce((a, b) => Math.min(a, b));
  const max = bpms.reduce((a, b) => Math.max(a, b));
  return min === max ? `${min} BPM` : `${min}–${max} BPM`;
}

export const count_text = (n: number, word = "track") => count(n, word);

// The track rows alone, in order, as the shell reads them for selection and stepping.
export const track_rows_of = (rows: ListRow[]) => rows.filter((r) => r.kind === "track");
