// The texts of the main area's header: the small first line, the title and its count.
import type { FolderProblem, RefreshStatus, Stage, TrackInfo } from "../bridge/records";
import { count, grouped, home_path, set_time } from "../format";
import type { Derived } from "./derive";
import { long_recording, recording_title } from "./recording";
import type { PageState } from "./state";

// "1H 05" from an hour on, else "{minutes} MIN".
export function length_text(seconds: number): string {
  if (seconds >= 3600) {
    const minutes = Math.floor(seconds / 60);
    return `${Math.floor(minutes / 60)}H ${String(minutes % 60).padStart(2, "0")}`;
  }
  return `${Math.round(seconds / 60)} MIN`;
}

export function bpm_range_text(tracks: readonly TrackInfo[]): string | null {
  const bpms = tracks.map((t) => t.bpm).filter((b): b is number => b !== null);
  if (bpms.length === 0) return null;
  return `${Math.round(Math.min(...bpms))}–${Math.round(Math.max(...bpms))} BPM`;
}

function joined(head: string, parts: (string | null)[]): string {
  return [head, ...parts.filter((p): p is string => p !== null)].join(" · ");
}

// The first line, and the match progress when the open recording is being matched (the page
// puts the match icon between the two). In the chat, `chat_folder` is the agent's working folder
// (none until it has started); without it, the music folder.
export function header_line(
  s: PageState,
  d: Derived,
  chat_folder: string | null = s.library.root,
): { line: string; matching: string | null } {
  const v = d.view;
  let line = "LIBRARY";
  let matching: string | null = null;
  if (s.view.kind === "crate") {
    const present = (v.crate === null ? [] : crate_tracks(v.crate, d)).filter((t) => !t.missing);
    const seconds = present.reduce((sum, t) => sum + (t.duration ?? 0), 0);
    const known = present.some((t) => t.duration !== null);
    line = joined("CRATE", [known ? length_text(seconds) : null, bpm_range_text(present)]);
  } else if (s.view.kind === "saved") {
    const p = v.placement;
    line =
      p !== null && p.clips.length > 0
        ? joined("SET", [length_text(p.total), bpm_range_text(p.clips.map((c) => c.track))])
        : "SET";
  } else if (s.view.kind === "recording") {
    // The duration when known, the track count once matched.
    const r = v.recording;
    const seconds = r?.duration ?? null;
    line = joined("RECORDING", [
      r === null || seconds === null ? null : set_time(seconds, long_recording(r)),
      r?.matchedAt == null ? null : count(v.entries.length, "TRACK"),
    ]);
    const progress = r === null ? undefined : s.matching.get(r.path);
    if (progress !== undefined) matching = ` MATCHING ${Math.round(progress * 100)}%`;
  } else if (s.view.kind === "claude") {
    line = `CLAUDE · ${chat_folder === null ? "…" : home_path(chat_folder)}`;
  }
  return { line, matching };
}

function crate_tracks(crate: NonNullable<Derived["view"]["crate"]>, d: Derived): TrackInfo[] {
  const ids = [...crate.sections.flatMap((x) => x.trackIds), ...crate.loose];
  return ids.map((id) => d.lib.byId.get(id)).filter((t): t is TrackInfo => t !== undefined);
}

export function view_title(s: PageState, d: Derived): string {
  switch (s.view.kind) {
    case "all":
      return "All tracks";
    case "inbox":
      return "Inbox";
    case "flagged":
      return "Flagged";
    case "claude":
      return "Chat";
    case "recording":
      return d.view.recording === null ? "Recording" : recording_title(d.view.recording);
    case "saved":
      return d.view.savedSet?.name ?? "Set";
    case "crate":
      return d.view.crate?.name ?? "Crate";
  }
}

// The number of track rows, or "{rows} / {total}" when the list shows fewer (or more) than the
// view holds; none in the chat or without a music folder.
export function count_text(rows: number, total: number | null): string | null {
  if (total === null) return null;
  return rows === total ? grouped(rows) : `${grouped(rows)} / ${grouped(total)}`;
}

// What the settings sheet says while the library is busy.
export function busy_text(s: Pick<PageState, "analysing" | "scanning">): string | null {
  if (s.analysing !== null) return `Analysing ${grouped(s.analysing.done)} of ${grouped(s.analysing.total)}`;
  if (s.scanning) return "Scanning the folder…";
  return null;
}

// The back-fill runs in the strip: what each does, as a word.
const STAGE_WORDS: Record<Stage, string> = {
  extras: "MEASURING",
  embeddings: "LISTENING",
  fingerprints: "FINGERPRINTING",
};

const FOLDER_READOUTS: Record<FolderProblem, string> = {
  absent: "FOLDER NOT FOUND",
  notFolder: "NOT A FOLDER",
  unreadable: "FOLDER UNREADABLE",
};

// The strip's readout: the analysis, the scan, a back-fill run, else a music folder out of reach.
export function status_text(
  s: Pick<PageState, "analysing" | "scanning" | "working" | "status">,
): string | null {
  if (s.analysing !== null) return `ANALYSING ${grouped(s.analysing.done)}/${grouped(s.analysing.total)}`;
  if (s.scanning) return "SCANNING";
  if (s.working !== null) {
    return `${STAGE_WORDS[s.working.stage]} ${grouped(s.working.done)}/${grouped(s.working.total)}`;
  }
  if (s.status.folder !== null) return FOLDER_READOUTS[s.status.folder];
  return null;
}

// Why the music folder could not be scanned, naming it, and what brings its tracks back; null
// while it can be.
export function folder_note(status: RefreshStatus, root: string | null): string | null {
  if (status.folder === null || root === null) return null;
  const folder = home_path(root);
  const back = "Its tracks come back when it is there again: then choose Rescan in Settings.";
  switch (status.folder) {
    case "absent":
      return `${folder} is not there (a drive not plugged in?). ${back}`;
    case "notFolder":
      return `${folder} is not a folder. ${back}`;
    case "unreadable":
      return `${folder} cannot be read. Its tracks come back once it can: then choose Rescan in Settings.`;
  }
}

// What sounds-like search and style tags lack, and what mends it; null while the models load.
export function models_note(status: RefreshStatus): string | null {
  const m = status.models;
  if (m === null) return null;
  const folder = home_path(m.folder);
  return m.download
    ? `Sounds-like search and style tags need four model files. Their download failed: the next start tries again, or place them in ${folder} as the README says.`
    : `Sounds-like search and style tags need four model files: place them in ${folder} as the README says.`;
}
