// The page's state: one object, replaced (never changed in place) on every change, so that a
// reader can tell by identity what changed.
import type {
  DetailWaveform,
  LibraryState,
  PlayerStatus,
  Recording,
  RecordingFolder,
  RefreshStatus,
  Stage,
  TrackDetail,
  TrackInfo,
} from "../bridge/records";
import { read_prefs, type Prefs } from "../prefs/prefs";

export type View =
  | { kind: "all" }
  | { kind: "inbox" }
  | { kind: "flagged" }
  | { kind: "crate"; id: number }
  | { kind: "saved"; id: number }
  | { kind: "recording"; id: number }
  | { kind: "claude" };

export type SortKey = "added" | "title" | "artist" | "bpm" | "key" | "rating" | "length";

export interface Sort {
  key: SortKey;
  desc: boolean;
}

export const DEFAULT_SORT: Sort = { key: "added", desc: false };

export type LikeMode = "sound" | "mix" | "both";

// The list filter. Its empty form is EMPTY_FILTER; a filter is active when any field differs.
export interface Filter {
  q: string;
  bpm: string;
  key: string;
  styles: string[];
  tag: string;
  like: { mode: LikeMode; id: number } | null;
  status: "all" | "pending";
  hideFlagged: boolean;
  rating: "" | "1" | "2" | "3" | "4" | "5" | "unrated";
}

export const EMPTY_FILTER: Filter = {
  q: "",
  bpm: "",
  key: "",
  styles: [],
  tag: "",
  like: null,
  status: "all",
  hideFlagged: false,
  rating: "",
};

export function filter_active(f: Filter): boolean {
  return (
    f.q !== "" ||
    f.bpm !== "" ||
    f.key !== "" ||
    f.styles.length > 0 ||
    f.tag !== "" ||
    f.like !== null ||
    f.status !== "all" ||
    f.hideFlagged ||
    f.rating !== ""
  );
}

// The tracks that sound like the like filter's anchor, with their scores; it serves only while
// that anchor is the like anchor.
export interface Similar {
  anchor: number;
  scores: ReadonlyMap<number, number>;
}

// The crates and saved sets the export sheet starts with.
export interface ExportChoice {
  crates: number[];
  sets: number[];
}

export interface Sheets {
  settings: boolean;
  record: boolean;
  // The export sheet's initial choice while it is open.
  export: ExportChoice | null;
}

// The crate picker, open for one track; `anchor` is the element id it places itself under.
export interface CratePicker {
  trackId: number;
  anchor: string | null;
}

export interface PageState {
  library: LibraryState;
  // false until the first library_state answer arrived.
  loaded: boolean;
  view: View;
  selected: number | null;
  sort: Sort;
  analysing: { done: number; total: number } | null;
  scanning: boolean;
  // A back-fill run under way after the analysis.
  working: { stage: Stage; done: number; total: number } | null;
  // What the last refresh found beyond the catalogue: the folder out of reach, no models.
  status: RefreshStatus;
  details: ReadonlyMap<number, TrackDetail>;
  hires: ReadonlyMap<number, DetailWaveform>;
  filter: Filter;
  similar: Similar | null;
  prefs: Prefs;
  recordings: Recording[];
  recordingFolders: RecordingFolder[];
  // Recording path -> progress 0..1 of a running match.
  matching: ReadonlyMap<string, number>;
  // The last player status. Its position is the one of the last status that changed anything
  // else; the running position is the page's position store (`usePosition`).
  player: PlayerStatus;
  zoom: number;
  sheets: Sheets;
  picker: CratePicker | null;
  // Bumped to ask the sidebar to start naming a new top-level crate.
  newCrate: number;
  // The played Inbox tracks the last "CLEAR PLAYED" cleared, offered back by "UNDO" until the
  // view changes.
  undoCleared: number[] | null;
}

export const EMPTY_LIBRARY: LibraryState = {
  root: null,
  tracks: [],
  crates: [],
  folders: [],
  savedSets: [],
};

export const NO_STATUS: RefreshStatus = { folder: null, models: null };

export const STOPPED: PlayerStatus = {
  trackId: null,
  recordingId: null,
  playing: false,
  position: 0,
  duration: null,
  ended: false,
  error: null,
  output: null,
};

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 64;

export function initial_state(prefs: Prefs = read_prefs()): PageState {
  return {
    library: EMPTY_LIBRARY,
    loaded: false,
    view: { kind: "all" },
    selected: null,
    sort: DEFAULT_SORT,
    analysing: null,
    scanning: false,
    working: null,
    status: NO_STATUS,
    details: new Map(),
    hires: new Map(),
    filter: EMPTY_FILTER,
    similar: null,
    prefs,
    recordings: [],
    recordingFolders: [],
    matching: new Map(),
    player: STOPPED,
    zoom: 1,
    sheets: { settings: false, record: false, export: null },
    picker: null,
    newCrate: 0,
    undoCleared: null,
  };
}

export function same_view(a: View, b: View): boolean {
  return a.kind === b.kind && ("id" in a ? a.id : null) === ("id" in b ? b.id : null);
}

// One row of the track list: a section heading or a track, with a time in a recording's view.
export type ListRow =
  | { kind: "heading"; name: string; tracks: TrackInfo[] }
  | { kind: "track"; track: TrackInfo; time: number | null };

export type TrackRow = Extract<ListRow, { kind: "track" }>;
