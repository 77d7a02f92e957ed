// The catalogue commands of the preview: the library state and every edit of tracks, crates,
// folders and saved sets, changing the model as the catalogue would.
import type { Cues, TimelineClip, TrackInfo } from "../bridge/records";
import { as_clip, as_int, bool, int, list, opt_int, opt_num, opt_text, text } from "./args";
import type { Commands, Model } from "./model";
import { round } from "./random";
import { detail_of, envelope_of, overview_peaks } from "./waves";

export const TRACK_DETAIL_RATE = 100;

const clips = (cmd: string, args: Record<string, unknown>): TimelineClip[] =>
  list(cmd, args, "clips", as_clip);

function similarity(x: TrackInfo, y: TrackInfo): number {
  const tempo = Math.abs((x.bpm ?? 0) - (y.bpm ?? 0)) / 10;
  const bright = Math.abs((x.bright ?? 0) - (y.bright ?? 0));
  const arousal = Math.abs((x.arousal ?? 0) - (y.arousal ?? 0));
  return round(Math.max(0, 100 - 40 * tempo - 30 * bright - 30 * arousal), 1);
}

export function catalogue_commands(m: Model): Commands {
  return {
    library_state: () => ({
      root: m.root,
      tracks: m.tracks,
      crates: m.crates,
      folders: m.folders,
      savedSets: m.savedSets,
    }),
    track_detail: (a, cmd) => {
      const track = m.track(int(cmd, a, "id"));
      const peaks = track.analyzed ? overview_peaks(m.seeds.get(track.id) ?? 0) : [];
      return {
        peaks,
        envelope: track.analyzed ? envelope_of(peaks) : null,
        cues: m.cues.get(track.id) ?? [null, null, null, null],
      };
    },
    track_waveform: (a, cmd) => {
      const track = m.track(int(cmd, a, "id"));
      if (!track.analyzed || track.duration === null) throw "no analysis for this track yet";
      return detail_of(overview_peaks(m.seeds.get(track.id) ?? 0), track.duration, TRACK_DETAIL_RATE);
    },
    similar_tracks: (a, cmd) => {
      const id = int(cmd, a, "id");
      const limit = int(cmd, a, "limit");
      const anchor = m.track(id);
      if (!anchor.analyzed) return [];
      // The best `limit` kept in order as the library is passed once: the page asks on every
      // selection move, and sorting the whole library each time made the preview's keys slow.
      const best: { id: number; score: number }[] = [];
      const before = (x: { id: number; score: number }, y: { id: number; score: number }) =>
        x.score > y.score || (x.score === y.score && x.id < y.id);
      for (const t of m.tracks) {
        if (t.id === id || !t.analyzed || limit <= 0) continue;
        const score = similarity(anchor, t);
        const last = best[limit - 1];
        if (last !== undefined && score < last.score) continue;
        const item = { id: t.id, score };
        if (last !== undefined && !before(item, last)) continue;
        let at = best.length === limit ? limit - 1 : best.length;
        while (at > 0 && before(item, best[at - 1]!)) at--;
        if (best.length === limit) best.pop();
        best.splice(at, 0, item);
      }
      return best;
    },
    set_root: (a, cmd) => {
      m.root = text(cmd, a, "root");
      return null;
    },
    set_rating: (a, cmd) => {
      const track = m.track(int(cmd, a, "id"));
      const rating = opt_int(cmd, a, "rating");
      track.rating = rating === null || rating === 0 ? null : Math.min(5, rating);
      return null;
    },
    set_notes: (a, cmd) => {
      const track = m.track(int(cmd, a, "id"));
      const notes = text(cmd, a, "notes");
      track.notes = notes === "" ? null : notes;
      return null;
    },
    set_tag: (a, cmd) => {
      const track = m.track(int(cmd, a, "id"));
      const tag = text(cmd, a, "tag");
      const on = bool(cmd, a, "on");
      const rest = track.tags.filter((t) => t !== tag);
      track.tags = (on ? [...rest, tag] : rest).sort();
      return null;
    },
    set_flag: (a, cmd) => {
      m.track(int(cmd, a, "id")).flag = opt_text(cmd, a, "reason");
      return null;
    },
    mark_played: (a, cmd) => {
      m.track(int(cmd, a, "id")).played = true;
      return null;
    },
    set_cleared: (a, cmd) => {
      const ids = list(cmd, a, "ids", as_int);
      const cleared = bool(cmd, a, "cleared");
      for (const id of ids) {
        const track = m.byId.get(id);
        if (track !== undefined) track.cleared = cleared;
      }
      return null;
    },
    set_cue: (a, cmd) => {
      const id = int(cmd, a, "id");
      const slot = int(cmd, a, "slot");
      const position = opt_num(cmd, a, "position");
      m.track(id);
      if (slot < 1 || slot > 4) throw "cue slot must be 1–4";
      const cues: Cues = [...(m.cues.get(id) ?? [null, null, null, null])] as Cues;
      cues[slot - 1] = position;
      m.cues.set(id, cues);
      return null;
    },
    set_membership: (a, cmd) => {
      const trackId = int(cmd, a, "trackId");
      const crate = m.crate(int(cmd, a, "crateId"));
      const sectionId = opt_int(cmd, a, "sectionId");
      const member = bool(cmd, a, "member");
      m.track(trackId);
      for (const s of crate.sections) s.trackIds = s.trackIds.filter((t) => t !== trackId);
      crate.loose = crate.loose.filter((t) => t !== trackId);
      if (!member) {
        crate.timeline = crate.timeline.filter((c) => c.trackId !== trackId);
        return null;
      }
      const section = crate.sections.find((s) => s.id === sectionId);
      if (section !== undefined) section.trackIds.push(trackId);
      else crate.loose.push(trackId);
      return null;
    },
    set_timeline: (a, cmd) => {
      const crate = m.crate(int(cmd, a, "crateId"));
      crate.timeline = clips(cmd, a);
      return null;
    },
    create_crate: (a, cmd) => {
      const id = m.next_id("crate", m.crates);
      m.crates.push({
        id,
        name: text(cmd, a, "name"),
        sourcePath: null,
        folderId: null,
        archived: false,
        sections: [],
        loose: [],
        timeline: [],
      });
      return id;
    },
    rename_crate: (a, cmd) => {
      m.crate(int(cmd, a, "id")).name = text(cmd, a, "name");
      return null;
    },
    delete_crate: (a, cmd) => {
      const id = int(cmd, a, "id");
      m.crates = m.crates.filter((c) => c.id !== id);
      for (const set of m.savedSets) if (set.crateId === id) set.crateId = null;
      return null;
    },
    move_crate: (a, cmd) => {
      const crate = m.crate(int(cmd, a, "id"));
      const folderId = opt_int(cmd, a, "folderId");
      if (folderId !== null && !m.folders.some((f) => f.id === folderId)) throw "unknown folder";
      crate.folderId = folderId;
      return null;
    },
    set_crate_archived: (a, cmd) => {
      m.crate(int(cmd, a, "id")).archived = bool(cmd, a, "archived");
      return null;
    },
    create_folder: (a, cmd) => {
      const id = m.next_id("folder", m.folders);
      m.folders.push({ id, name: text(cmd, a, "name") });
      return id;
    },
    rename_folder: (a, cmd) => {
      const id = int(cmd, a, "id");
      const folder = m.folders.find((f) => f.id === id);
      if (folder === undefined) throw "unknown folder";
      folder.name = text(cmd, a, "name");
      return null;
    },
    delete_folder: (a, cmd) => {
      const id = int(cmd, a, "id");
      m.folders = m.folders.filter((f) => f.id !== id);
      for (const crate of m.crates) if (crate.folderId === id) crate.folderId = null;
      return null;
    },
    save_set: (a, cmd) => {
      const name = text(cmd, a, "name");
      const crateId = opt_int(cmd, a, "crateId");
      const list_ = clips(cmd, a);
      if (list_.length === 0) throw "nothing on the timeline";
      const id = m.next_id("set", m.savedSets);
      m.savedSets.push({ id, name, crateId, createdAt: Math.floor(Date.now() / 1000), clips: list_ });
      return id;
    },
    rename_saved_set: (a, cmd) => {
      const id = int(cmd, a, "id");
      const set = m.savedSets.find((s) => s.id === id);
      if (set === undefined) throw "unknown saved set";
      set.name = text(cmd, a, "name");
      return null;
    },
    delete_saved_set: (a, cmd) => {
      const id = int(cmd, a, "id");
      m.savedSets = m.savedSets.filter((s) => s.id !== id);
      return null;
    },
    set_saved_set_clips: (a, cmd) => {
      const id = int(cmd, a, "id");
      const set = m.savedSets.find((s) => s.id === id);
      if (set === undefined) throw "unknown saved set";
      set.clips = clips(cmd, a);
      return null;
    },
    // Nothing to scan and nothing to show: the preview has no files.
    rescan: () => null,
    refresh_status: () => ({ folder: null, models: null }),
    reveal: (a, cmd) => {
      text(cmd, a, "path");
      return null;
    },
  };
}
