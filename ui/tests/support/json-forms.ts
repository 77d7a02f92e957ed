// The JSON forms of the records and events, as key lists in order with their types, and one
// checker over them: every key present, in order, nothing more, null only where allowed. The
// preview's answers and the real back end's are both checked against these, so they cannot drift.

type Leaf = "int" | "num" | "text" | "bool" | "byte" | "null";
export type Form =
  | Leaf
  | { nullable: Form }
  | { list: Form }
  | { record: string }
  | { tuple: Form[] }
  | { oneOf: string[] }
  | { kinds: Record<string, Array<[string, Form]>> };

const nullable = (f: Form): Form => ({ nullable: f });
const list = (f: Form): Form => ({ list: f });
const record = (name: string): Form => ({ record: name });

export const RECORDS: Record<string, Array<[string, Form]>> = {
  TrackInfo: [
    ["id", "int"],
    ["path", "text"],
    ["size", "int"],
    ["title", "text"],
    ["artist", "text"],
    ["genre", nullable("text")],
    ["comment", nullable("text")],
    ["tagBpm", nullable("num")],
    ["tagKey", nullable("text")],
    ["notes", nullable("text")],
    ["tags", list("text")],
    ["missing", "bool"],
    ["analyzed", "bool"],
    ["duration", nullable("num")],
    ["bpm", nullable("num")],
    ["bpmConfidence", nullable("num")],
    ["key", nullable("text")],
    ["keyConfidence", nullable("num")],
    ["lufs", nullable("num")],
    ["brightness", nullable("num")],
    ["onsetRate", nullable("num")],
    ["cutoffHz", nullable("num")],
    ["firstDownbeat", nullable("num")],
    ["flag", nullable("text")],
    ["played", "bool"],
    ["cleared", "bool"],
    ["rating", nullable("int")],
    ["styles", list("text")],
    ["bright", nullable("num")],
    ["arousal", nullable("num")],
  ],
  Crate: [
    ["id", "int"],
    ["name", "text"],
    ["sourcePath", nullable("text")],
    ["folderId", nullable("int")],
    ["archived", "bool"],
    ["sections", list(record("Section"))],
    ["loose", list("int")],
    ["timeline", list(record("TimelineClip"))],
  ],
  Section: [
    ["id", "int"],
    ["name", "text"],
    ["trackIds", list("int")],
  ],
  Folder: [
    ["id", "int"],
    ["name", "text"],
  ],
  TimelineClip: [
    ["trackId", "int"],
    ["mixBars", nullable("num")],
  ],
  SavedSet: [
    ["id", "int"],
    ["name", "text"],
    ["crateId", nullable("int")],
    ["createdAt", "int"],
    ["clips", list(record("TimelineClip"))],
  ],
  Similar: [
    ["id", "int"],
    ["score", "num"],
  ],
  Recording: [
    ["id", "int"],
    ["path", "text"],
    ["name", "text"],
    ["folderId", nullable("int")],
    ["archived", "bool"],
    ["duration", nullable("num")],
    ["recordedAt", "int"],
    ["matchedAt", nullable("int")],
    ["tracks", list(record("RecordingTrack"))],
  ],
  RecordingTrack: [
    ["trackId", nullable("int")],
    ["heardFrom", "num"],
    ["leadsFrom", nullable("num")],
    ["heardUntil", "num"],
    ["rate", nullable("num")],
    ["trackAt", nullable("num")],
  ],
  RecordingFolder: [
    ["id", "int"],
    ["name", "text"],
  ],
  LibraryState: [
    ["root", nullable("text")],
    ["tracks", list(record("TrackInfo"))],
    ["crates", list(record("Crate"))],
    ["folders", list(record("Folder"))],
    ["savedSets", list(record("SavedSet"))],
  ],
  RefreshStatus: [
    ["folder", nullable({ oneOf: ["absent", "notFolder", "unreadable"] })],
    ["models", nullable(record("ModelsNote"))],
  ],
  ModelsNote: [
    ["folder", "text"],
    ["download", "bool"],
  ],
  TrackDetail: [
    ["peaks", list("byte")],
    ["envelope", nullable(list("byte"))],
    ["cues", { tuple: [nullable("num"), nullable("num"), nullable("num"), nullable("num")] }],
  ],
  DetailWaveform: [
    ["perSecond", "int"],
    ["peaks", list("byte")],
    ["envelope", list("byte")],
  ],
  AudioOutputs: [
    ["devices", list("text")],
    ["current", nullable("text")],
  ],
  RecordingsList: [
    ["recordings", list(record("Recording"))],
    ["folders", list(record("RecordingFolder"))],
  ],
  InputDevice: [
    ["name", "text"],
    ["channels", "int"],
    ["rate", "int"],
  ],
  Stick: [
    ["name", "text"],
    ["path", "text"],
    ["format", "text"],
    ["fat32", "bool"],
    ["size", "int"],
    ["free", "int"],
    ["holds", { oneOf: ["lumbra", "rekordbox", "empty"] }],
    ["last", nullable(record("StickExport"))],
  ],
  StickExport: [
    ["date", "text"],
    ["tracks", "int"],
    ["top", list("text")],
  ],
  PlayerStatus: [
    ["trackId", nullable("int")],
    ["recordingId", nullable("int")],
    ["playing", "bool"],
    ["position", "num"],
    ["duration", nullable("num")],
    ["ended", "bool"],
    ["error", nullable("text")],
    ["output", nullable("text")],
  ],
  RecorderStatus: [
    ["input", nullable("text")],
    ["rate", "int"],
    ["channels", "int"],
    ["recording", "bool"],
    ["take", nullable(record("Take"))],
    ["error", nullable("text")],
  ],
  Take: [
    ["path", "text"],
    ["first", "int"],
    ["seconds", "num"],
    ["bytes", "int"],
    ["clipped", "int"],
    ["dropped", "int"],
  ],
  ExportProgress: [
    ["phase", { oneOf: ["writing", "waveforms"] }],
    ["done", "int"],
    ["total", "int"],
  ],
  ExportDone: [
    ["tracks", "int"],
    ["playlists", "int"],
    ["audioMb", "num"],
    ["skipped", list("text")],
    ["setAside", nullable("text")],
    ["error", nullable("text")],
  ],
};

// Events by name; "library" and "recordings" are records of several kinds, "kind" first.
export const EVENTS: Record<string, Form> = {
  library: {
    kinds: {
      syncing: [],
      changed: [],
      analyzing: [
        ["done", "int"],
        ["total", "int"],
      ],
      progress: [
        ["stage", { oneOf: ["extras", "embeddings", "fingerprints"] }],
        ["done", "int"],
        ["total", "int"],
      ],
      status: [
        ["folder", nullable({ oneOf: ["absent", "notFolder", "unreadable"] })],
        ["models", nullable(record("ModelsNote"))],
      ],
    },
  },
  recordings: {
    kinds: {
      matching: [
        ["path", "text"],
        ["done", "int"],
        ["total", "int"],
      ],
      changed: [],
    },
  },
  player: record("PlayerStatus"),
  level: "num",
  spectrum: { tuple: Array<Form>(32).fill("byte") },
  recorder: record("RecorderStatus"),
  "rec-levels": list("num"),
  "export-progress": record("ExportProgress"),
  "export-done": record("ExportDone"),
  media: { oneOf: ["next", "previous"] },
  agent: "text",
  "agent-exit": "null",
};

function describe(v: unknown): string {
  if (v === undefined) return "nothing (key left out)";
  if (v === null) return "null";
  if (Array.isArray(v)) return "an array";
  return typeof v === "object" ? "an object" : `${typeof v} ${JSON.stringify(v)}`;
}

function check_keys(value: unknown, keys: Array<[string, Form]>, at: string, out: string[], skip = 0): void {
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    out.push(`${at}: expected an object, got ${describe(value)}`);
    return;
  }
  const found = Object.keys(value).slice(skip);
  const wanted = keys.map(([k]) => k);
  if (found.join(",") !== wanted.join(",")) {
    out.push(`${at}: keys ${JSON.stringify(found)}, expected ${JSON.stringify(wanted)}`);
  }
  for (const [key, form] of keys) check(value[key as keyof typeof value], form, `${at}.${key}`, out);
}

export function check(value: unknown, form: Form, at: string, out: string[]): void {
  if (typeof form === "string") {
    const ok =
      form === "int"
        ? Number.isSafeInteger(value)
        : form === "num"
          ? typeof value === "number" && Number.isFinite(value)
          : form === "text"
            ? typeof value === "string"
            : form === "bool"
              ? typeof value === "boolean"
              : form === "byte"
                ? Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 255
                : value === null;
    if (!ok) out.push(`${at}: expected ${form}, got ${describe(value)}`);
    return;
  }
  if ("nullable" in form) {
    if (value !== null) check(value, form.nullable, at, out);
    return;
  }
  if ("list" in form) {
    if (!Array.isArray(value)) out.push(`${at}: expected an array, got ${describe(value)}`);
    else value.forEach((item, i) => check(item, form.list, `${at}[${i}]`, out));
    return;
  }
  if ("tuple" in form) {
    if (!Array.isArray(value) || value.length !== form.tuple.length) {
      out.push(`${at}: expected an array of ${form.tuple.length}, got ${describe(value)}`);
    } else {
      value.forEach((item, i) => check(item, form.tuple[i]!, `${at}[${i}]`, out));
    }
    return;
  }
  if ("oneOf" in form) {
    if (!form.oneOf.includes(value as string)) {
      out.push(`${at}: expected one of ${form.oneOf.join(", ")}, got ${describe(value)}`);
    }
    return;
  }
  if ("kinds" in form) {
    const kind = (value as { kind?: unknown } | null)?.kind;
    const keys = typeof kind === "string" ? form.kinds[kind] : undefined;
    if (keys === undefined || Object.keys(value as object)[0] !== "kind") {
      out.push(`${at}: expected "kind" first, one of ${Object.keys(form.kinds).join(", ")}`);
      return;
    }
    check_keys(value, keys, at, out, 1);
    return;
  }
  const keys = RECORDS[form.record];
  if (keys === undefined) throw new Error(`no form for ${form.record}`);
  check_keys(value, keys, at, out);
}

// The problems found in `value` as the form `form`, each with its place; empty when it fits.
export function problems(value: unknown, form: Form, at = "value"): string[] {
  const out: string[] = [];
  check(value, form, at, out);
  return out;
}
