// The preview's demo data: a music folder with one imported set (three sections, a timeline),
// three recordings and two sticks. Values that analysis would give come from the seeded generator.
import type {
  Crate,
  Cues,
  Recording,
  RecordingFolder,
  Stick,
  TrackInfo,
} from "../bridge/records";
import { Seeded, round } from "./random";

export const ROOT = "/Users/me/Music/vux-crates";
export const RECORDINGS_DIR = "/Users/me/Music/tavik Recordings";
export const SET_TITLE = "Friday";
export const SET_DATE = "2026-06-28";
export const SECTIONS = ["House", "Bridge", "Peak 130"] as const;
const SET_DIR = `${ROOT}/sets/${SET_DATE} ${SET_TITLE}`;

// Artist, title and section of each demo track, in id order.
const DEMO: ReadonlyArray<readonly [string, string, number]> = [
  ["Mara Quell", "Low Tide Signal", 0],
  ["Oren Vale", "Concrete Bloom", 0],
  ["Juno Sato", "Night Bus Theory", 0],
  ["Kessler & Dunn", "Paper Suns", 0],
  ["Ilse Moran", "Slow Engine", 0],
  ["Teodor Brix", "Glass Corridor", 1],
  ["Nadia Rune", "Afterimage", 1],
  ["Pell Ostrander", "Copper Line", 1],
  ["Sable Youth", "Parallax Heat", 1],
  ["Vex Halden", "Pressure Drop 130", 2],
  ["Lio Marchetti", "Red Shift Arcade", 2],
  ["Quinn Ashgrove", "Hollow Point", 2],
  ["Dara Okafor", "Last Train Home", 2],
  ["Mara Quell", "Sunrise Protocol", 2],
];

const STYLES = ["deep house", "tech house", "minimal", "techno", "electro", "progressive"];
const GENRES = ["House", "Tech House", "Techno", "Electronica"];
const TEMPO: ReadonlyArray<readonly [number, number]> = [
  [121, 125],
  [125, 128],
  [129, 131],
];
// Only mood and own tags: a role tag would group the crate by roles instead of its sections.
const TAGS: Record<number, string[]> = {
  1: ["deep"],
  3: ["hypnotic", "vinyl-rip"],
  8: ["euphoric"],
  10: ["dark"],
};
const RATINGS: Record<number, number> = { 1: 4, 2: 3, 4: 5, 9: 4, 10: 5 };

export interface DemoTrack {
  info: TrackInfo;
  cues: Cues;
  seed: number;
}

export interface Demo {
  tracks: DemoTrack[];
  crate: Crate;
  recordings: Recording[];
  recordingFolders: RecordingFolder[];
  sticks: Stick[];
  outputs: string[];
}

function camelot(rng: Seeded): string {
  return `${1 + Math.floor(rng.next() * 12)}${rng.next() < 0.5 ? "A" : "B"}`;
}

function make_track(
  id: number,
  artist: string,
  title: string,
  path: string,
  tempo: readonly [number, number],
  analyzed: boolean,
  rng: Seeded,
): DemoTrack {
  // Every track draws the same number of values, so later tracks do not move when one changes.
  const duration = round(rng.between(240, 420), 3);
  const bpm = round(rng.between(tempo[0], tempo[1]), 2);
  const key = camelot(rng);
  const values = {
    bpmConfidence: round(rng.between(0.55, 0.99), 3),
    keyConfidence: round(rng.between(0.2, 0.9), 3),
    lufs: round(rng.between(-11, -6), 2),
    brightness: round(rng.between(1400, 3800), 1),
    onsetRate: round(rng.between(1.5, 6), 3),
    cutoffHz: rng.next() < 0.15 ? 16000 : 20000,
    firstDownbeat: round(rng.between(0.02, 0.5), 3),
    bright: round(rng.next(), 3),
    arousal: round(rng.next(), 3),
  };
  const styles = [rng.pick(STYLES), rng.pick(STYLES)].filter((s, i, all) => all.indexOf(s) === i);
  const genre = rng.next() < 0.85 ? rng.pick(GENRES) : null;
  const info: TrackInfo = {
    id,
    path,
    size: Math.round(duration * 40_000),
    title,
    artist,
    genre,
    comment: id % 5 === 0 ? "Promo" : null,
    tagBpm: analyzed ? null : Math.round(bpm),
    tagKey: null,
    notes: id === 4 ? "Long breakdown at 3:10, mix out early" : null,
    tags: [...(TAGS[id] ?? [])].sort(),
    missing: false,
    analyzed,
    duration: analyzed ? duration : null,
    bpm: analyzed ? bpm : null,
    bpmConfidence: analyzed ? values.bpmConfidence : null,
    key: analyzed ? key : null,
    keyConfidence: analyzed ? values.keyConfidence : null,
    lufs: analyzed ? values.lufs : null,
    brightness: analyzed ? values.brightness : null,
    onsetRate: analyzed ? values.onsetRate : null,
    cutoffHz: analyzed ? values.cutoffHz : null,
    firstDownbeat: analyzed ? values.firstDownbeat : null,
    flag: id === 7 ? "wrong bpm" : null,
    played: id <= 3,
    cleared: id <= 2,
    rating: RATINGS[id] ?? null,
    styles: analyzed ? styles : [],
    bright: analyzed ? values.bright : null,
    arousal: analyzed ? values.arousal : null,
  };
  const first = info.firstDownbeat;
  const cues: Cues = [first, id % 3 === 0 && first !== null ? round(first + 64, 3) : null, null, null];
  return { info, cues, seed: id * 7919 };
}

const WORDS = ["Velvet", "Static", "Orbit", "Harbour", "Neon", "Drift", "Signal", "Ember", "Mirror",
  "Tunnel", "Lumen", "Cascade", "Pulse", "Amber", "Vapour", "Circuit"];

// The demo library, or one of `count` tracks for large-library runs (the demo tracks first,
// then generated ones outside the set folder, all analysed).
export function make_demo(count = DEMO.length): Demo {
  const rng = new Seeded(7);
  const tracks: DemoTrack[] = [];
  for (let id = 1; id <= count; id++) {
    const demo = DEMO[id - 1];
    if (demo !== undefined) {
      const [artist, title, section] = demo;
      const path = `${SET_DIR}/${SECTIONS[section]}/${artist} - ${title}.mp3`;
      tracks.push(make_track(id, artist, title, path, TEMPO[section]!, id <= 12, rng));
    } else {
      const artist = `${rng.pick(WORDS)} ${rng.pick(WORDS)}`;
      const title = `${rng.pick(WORDS)} ${rng.pick(WORDS)} ${id}`;
      const path = `${ROOT}/library/${artist} - ${title}.mp3`;
      tracks.push(make_track(id, artist, title, path, [118, 134], true, rng));
    }
  }
  const in_set = tracks.slice(0, DEMO.length);
  const crate: Crate = {
    id: 1,
    name: `${SET_TITLE} · ${SET_DATE}`,
    sourcePath: SET_DIR,
    folderId: null,
    archived: false,
    sections: SECTIONS.map((name, i) => ({
      id: i + 1,
      name,
      trackIds: in_set.filter((_, t) => DEMO[t]![2] === i).map((t) => t.info.id),
    })),
    loose: [],
    timeline: [
      { trackId: 1, mixBars: null },
      { trackId: 3, mixBars: 16 },
      { trackId: 5, mixBars: null },
      { trackId: 8, mixBars: 32 },
      { trackId: 10, mixBars: 8 },
      { trackId: 12, mixBars: null },
    ].filter((clip) => clip.trackId <= count),
  };
  const recordings: Recording[] = [
    {
      id: 1,
      path: `${RECORDINGS_DIR}/Set 2026-06-20 23.10.wav`,
      name: "Set 2026-06-20 23.10",
      folderId: null,
      archived: false,
      duration: 3725.5,
      recordedAt: 1_781_989_800,
      matchedAt: 1_781_994_000,
      tracks: [
        { trackId: 2, heardFrom: 4.2, leadsFrom: 0, heardUntil: 395.1, rate: 1.0, trackAt: 4.2 },
        { trackId: 5, heardFrom: 371.8, leadsFrom: 362.5, heardUntil: 802.4, rate: 1.012, trackAt: 9.3 },
        { trackId: 10, heardFrom: 790.0, leadsFrom: null, heardUntil: 1204.6, rate: 0.994, trackAt: 0.5 },
      ],
    },
    {
      id: 2,
      path: `${RECORDINGS_DIR}/Set 2026-06-27 22.00.wav`,
      name: "Set 2026-06-27 22.00",
      folderId: 1,
      archived: false,
      duration: 2710.25,
      recordedAt: 1_782_590_400,
      matchedAt: null,
      tracks: [],
    },
    {
      id: 3,
      path: `${RECORDINGS_DIR}/Warm-up test.wav`,
      name: "Warm-up test",
      folderId: null,
      archived: true,
      duration: 912.0,
      recordedAt: 1_781_300_000,
      matchedAt: null,
      tracks: [],
    },
  ];
  const sticks: Stick[] = [
    {
      name: "TAVIK",
      path: "/Volumes/TAVIK",
      format: "MS-DOS (FAT32)",
      fat32: true,
      size: 31_914_983_424,
      free: 19_327_352_832,
      holds: "lumbra",
      last: { date: "2026-06-21", tracks: 212, top: ["Friday · 2026-06-21", "Warm-up", "Tags"] },
    },
    {
      name: "CLUB SSD",
      path: "/Volumes/CLUB SSD",
      format: "Mac OS Extended (Journaled)",
      fat32: false,
      size: 63_916_998_656,
      free: 40_802_189_312,
      holds: "rekordbox",
      last: null,
    },
  ];
  return {
    tracks,
    crate,
    recordings,
    recordingFolders: [{ id: 1, name: "Club nights" }],
    sticks,
    outputs: ["MacBook Pro Speakers", "XONE 96 USB 1", "External Headphones"],
  };
}
