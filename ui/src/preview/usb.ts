// The preview's USB export: two sticks, and an export that reports 21 progress steps 80 ms apart
// and its summary at 1.7 s, leaving one file out.
import { as_int, as_text, bool, list, text } from "./args";
import type { Commands, Model } from "./model";

export const PROGRESS_MS = 80;
export const SUMMARY_MS = 1700;
const WAVEFORM_STEPS = 5;
const WRITING_STEPS = 16;

// The tracks an export of this selection writes, by id.
function selected_tracks(m: Model, crateIds: number[], setIds: number[], tags: string[], library: boolean): Set<number> {
  const ids = new Set<number>();
  const present = m.tracks.filter((t) => !t.missing);
  if (library) for (const t of present) ids.add(t.id);
  for (const crate of m.crates) {
    if (!crateIds.includes(crate.id)) continue;
    for (const s of crate.sections) for (const id of s.trackIds) ids.add(id);
    for (const id of crate.loose) ids.add(id);
  }
  for (const set of m.savedSets) {
    if (setIds.includes(set.id)) for (const clip of set.clips) ids.add(clip.trackId);
  }
  for (const t of present) if (t.tags.some((tag) => tags.includes(tag))) ids.add(t.id);
  return ids;
}

export function usb_commands(m: Model): Commands {
  let running = false;
  return {
    usb_sticks: () => m.sticks,
    // Nothing to eject in a browser.
    eject_stick: (a, cmd) => {
      text(cmd, a, "stick");
      return null;
    },
    export_usb: (a, cmd) => {
      const crateIds = list(cmd, a, "crateIds", as_int);
      const setIds = list(cmd, a, "setIds", as_int);
      const tags = list(cmd, a, "tags", as_text);
      const library = bool(cmd, a, "library");
      const path = text(cmd, a, "stick");
      const replace = bool(cmd, a, "replace");
      const stick = m.sticks.find((s) => s.path === path);
      if (stick === undefined) throw "that stick isn't mounted";
      if (running) throw "an export is already running";
      running = true;
      const tracks = selected_tracks(m, crateIds, setIds, tags, library);
      const steps = [
        ...Array.from({ length: WAVEFORM_STEPS }, (_, i) => ({
          phase: "waveforms" as const,
          done: i,
          total: WAVEFORM_STEPS - 1,
        })),
        ...Array.from({ length: WRITING_STEPS }, (_, i) => ({
          phase: "writing" as const,
          done: i,
          total: WRITING_STEPS - 1,
        })),
      ];
      steps.forEach((step, i) => setTimeout(() => m.hub.emit("export-progress", step), i * PROGRESS_MS));
      setTimeout(() => {
        running = false;
        const audioBytes = [...tracks].reduce((sum, id) => sum + (m.byId.get(id)?.size ?? 0), 0);
        const setAside = replace && stick.holds === "rekordbox" ? "PIONEER.rekordbox-2026-06-28" : null;
        const playlists = crateIds.length + setIds.length + tags.length + (library ? 1 : 0);
        const today = new Date(Date.now()).toISOString().slice(0, 10);
        stick.holds = "lumbra";
        stick.last = {
          date: today,
          tracks: Math.max(0, tracks.size - 1),
          top: m.crates.filter((c) => crateIds.includes(c.id)).map((c) => c.name),
        };
        m.hub.emit("export-done", {
          tracks: Math.max(0, tracks.size - 1),
          playlists,
          audioMb: Math.round(audioBytes / 100_000) / 10,
          skipped: ["Dara Okafor - Last Train Home.mp3: not an MP3 the players can read"],
          setAside,
          error: null,
        });
      }, SUMMARY_MS);
      return null;
    },
  };
}
