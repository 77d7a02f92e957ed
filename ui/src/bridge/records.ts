// The JSON forms of every record and event payload exchanged with the back end. Keys are always
// present (an absent value is null), in the order the back end writes them.

export interface TrackInfo {
  id: number;
  path: string;
  size: number;
  title: string;
  artist: string;
  genre: string | null;
  comment: string | null;
  tagBpm: number | null;
  tagKey: string | null;
  notes: string | null;
  tags: string[];
  missing: boolean;
  analyzed: boolean;
  duration: number | null;
  bpm: number | null;
  bpmConfidence: number | null;
  key: string | null;
  keyConfidence: number | null;
  lufs: number | null;
  brightness: number | null;
  onsetRate: number | null;
  cutoffHz: number | null;
  firstDownbeat: number | null;
  flag: string | null;
  played: boolean;
  cleared: boolean;
  rating: number | null;
  styles: string[];
  bright: number | null;
  arousal: number | null;
}

export interface TimelineClip {
  trackId: number;
  mixBars: number | null;
}

export interface Section {
  id: number;
  name: string;
  trackIds: number[];
}

export interface Crate {
  id: number;
  name: string;
  sourcePath: string | null;
  folderId: number | null;
  archived: boolean;
  sections: Section[];
  loose: number[];
  timeline: TimelineClip[];
}

export interface Folder {
  id: number;
  name: string;
}

export interface SavedSet {
  id: number;
  name: string;
  crateId: number | null;
  createdAt: number;
  clips: TimelineClip[];
}

export interface Similar {
  id: number;
  score: number;
}

export interface RecordingTrack {
  trackId: number | null;
  heardFrom: number;
  leadsFrom: number | null;
  heardUntil: number;
  rate: number | null;
  trackAt: number | null;
}

export interface Recording {
  id: number;
  path: string;
  name: string;
  folderId: number | null;
  archived: boolean;
  duration: number | null;
  recordedAt: number;
  matchedAt: number | null;
  tracks: RecordingTrack[];
}

export interface RecordingFolder {
  id: number;
  name: string;
}

export interface LibraryState {
  root: string | null;
  tracks: TrackInfo[];
  crates: Crate[];
  folders: Folder[];
  savedSets: SavedSet[];
}

export type Cues = [number | null, number | null, number | null, number | null];

export interface TrackDetail {
  peaks: number[];
  envelope: number[] | null;
  cues: Cues;
}

export interface DetailWaveform {
  perSecond: number;
  peaks: number[];
  envelope: number[];
}

export interface AudioOutputs {
  devices: string[];
  current: string | null;
}

export interface RecordingsList {
  recordings: Recording[];
  folders: RecordingFolder[];
}

export interface InputDevice {
  name: string;
  channels: number;
  rate: number;
}

export interface StickExport {
  date: string;
  tracks: number;
  top: string[];
}

export interface Stick {
  name: string;
  path: string;
  format: string;
  fat32: boolean;
  size: number;
  free: number;
  holds: "lumbra" | "rekordbox" | "empty";
  last: StickExport | null;
}

// Event payloads.

// What the refresh found that the catalogue cannot show: the music folder out of reach (the last
// refresh stopped there), and the embedding models this run of the program could not load.
export type FolderProblem = "absent" | "notFolder" | "unreadable";

export interface RefreshStatus {
  folder: FolderProblem | null;
  // The models folder, and whether the program downloads the models itself.
  models: { folder: string; download: boolean } | null;
}

// The back-fill runs after the analysis.
export type Stage = "extras" | "embeddings" | "fingerprints";

export type LibraryEvent =
  | { kind: "syncing" }
  | { kind: "changed" }
  | { kind: "analyzing"; done: number; total: number }
  | { kind: "progress"; stage: Stage; done: number; total: number }
  | ({ kind: "status" } & RefreshStatus);

export type RecordingsEvent =
  | { kind: "matching"; path: string; done: number; total: number }
  | { kind: "changed" };

export interface PlayerStatus {
  trackId: number | null;
  recordingId: number | null;
  playing: boolean;
  position: number;
  duration: number | null;
  ended: boolean;
  error: string | null;
  output: string | null;
}

export interface Take {
  path: string;
  first: number;
  seconds: number;
  bytes: number;
  clipped: number;
  dropped: number;
}

export interface RecorderStatus {
  input: string | null;
  rate: number;
  channels: number;
  recording: boolean;
  take: Take | null;
  error: string | null;
}

export interface ExportProgress {
  phase: "writing" | "waveforms";
  done: number;
  total: number;
}

export interface ExportDone {
  tracks: number;
  playlists: number;
  audioMb: number;
  skipped: string[];
  setAside: string | null;
  error: string | null;
}

// Every event the back end sends, by name.
export interface EventPayloads {
  library: LibraryEvent;
  recordings: RecordingsEvent;
  player: PlayerStatus;
  level: number;
  spectrum: number[];
  recorder: RecorderStatus;
  "rec-levels": number[];
  "export-progress": ExportProgress;
  "export-done": ExportDone;
  media: "next" | "previous";
  agent: string;
  "agent-exit": null;
}

export type EventName = keyof EventPayloads;

// What `export_usb` exports besides the stick: the chosen crates, saved sets, tags and whether the
// whole library goes along.
export interface ExportSelection {
  crateIds: number[];
  setIds: number[];
  tags: string[];
  library: boolean;
}
