// The preview's in-memory back end: the state every command group reads and changes.
import type {
  Cues,
  Crate,
  Folder,
  PlayerStatus,
  RecorderStatus,
  Recording,
  RecordingFolder,
  SavedSet,
  Stick,
  TrackInfo,
} from "../bridge/records";
import type { Args } from "./args";
import { make_demo } from "./demo";
import { Hub } from "./hub";

export type Handler = (args: Args, cmd: string) => unknown;
export type Commands = Record<string, Handler>;

export class Model {
  readonly hub = new Hub();
  root: string | null = "/Users/me/Music/vux-crates";
  tracks: TrackInfo[];
  byId = new Map<number, TrackInfo>();
  cues = new Map<number, Cues>();
  seeds = new Map<number, number>();
  crates: Crate[];
  folders: Folder[] = [];
  savedSets: SavedSet[] = [];
  recordings: Recording[];
  recordingFolders: RecordingFolder[];
  sticks: Stick[];
  outputs: string[];
  player: PlayerStatus = {
    trackId: null,
    recordingId: null,
    playing: false,
    position: 0,
    duration: null,
    ended: false,
    error: null,
    output: null,
  };
  recorder: RecorderStatus = {
    input: null,
    rate: 0,
    channels: 0,
    recording: false,
    take: null,
    error: null,
  };
  private ids = new Map<string, number>();

  constructor(track_count?: number, extra_crates = 0) {
    const demo = make_demo(track_count);
    this.tracks = demo.tracks.map((t) => t.info);
    for (const t of demo.tracks) {
      this.byId.set(t.info.id, t.info);
      this.cues.set(t.info.id, t.cues);
      this.seeds.set(t.info.id, t.seed);
    }
    this.crates = [demo.crate];
    this.add_crates(extra_crates);
    this.recordings = demo.recordings;
    this.recordingFolders = demo.recordingFolders;
    this.sticks = demo.sticks;
    this.outputs = demo.outputs;
    // The player opens the system's default output at start, as the back end's does.
    this.player.output = this.outputs[0] ?? null;
  }

  // Generated crates of 20 tracks each, ten to a folder.
  private add_crates(count: number): void {
    for (let i = 0; i < Math.ceil(count / 10); i++) this.folders.push({ id: i + 1, name: `Folder ${i + 1}` });
    for (let i = 0; i < count; i++) {
      const loose = Array.from({ length: 20 }, (_, k) => ((i * 20 + k) % this.tracks.length) + 1);
      this.crates.push({
        id: i + 2,
        name: `Crate ${i + 1}`,
        sourcePath: null,
        folderId: Math.floor(i / 10) + 1,
        archived: false,
        sections: [],
        loose: this.tracks.length === 0 ? [] : loose,
        timeline: [],
      });
    }
  }

  // A new row id of a kind, above every id the demo data uses.
  next_id(kind: string, used: ReadonlyArray<{ id: number }>): number {
    const next = Math.max(this.ids.get(kind) ?? 0, ...used.map((r) => r.id)) + 1;
    this.ids.set(kind, next);
    return next;
  }

  track(id: number): TrackInfo {
    const track = this.byId.get(id);
    if (track === undefined) throw "unknown track";
    return track;
  }

  crate(id: number): Crate {
    const crate = this.crates.find((c) => c.id === id);
    if (crate === undefined) throw "unknown crate";
    return crate;
  }

  recording(id: number): Recording {
    const recording = this.recordings.find((r) => r.id === id);
    if (recording === undefined) throw "unknown recording";
    return recording;
  }

  recordings_changed(): void {
    this.hub.emit("recordings", { kind: "changed" });
  }
}
