// The list's rows in their plainest form: the view's tracks in the view's own order, narrowed by
// the search words. The page uses the track list's own builder where it has one.
import type { Derived } from "./derive";
import { crate_members } from "./derive";
import type { ListRow, PageState } from "./state";
import type { TrackInfo } from "../bridge/records";

export type RowBuilder = (s: PageState, d: Derived) => ListRow[];

// Whether two row lists show the same rows: the same tracks (by record) in the same places, with
// the same times and headings.
export function same_rows(a: readonly ListRow[], b: readonly ListRow[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i]!;
    const y = b[i]!;
    if (x.kind === "track") {
      if (y.kind !== "track" || x.track !== y.track || x.time !== y.time) return false;
    } else if (y.kind !== "heading" || x.name !== y.name || x.tracks.length !== y.tracks.length) {
      return false;
    } else if (x.tracks.some((t, k) => t !== y.tracks[k])) {
      return false;
    }
  }
  return true;
}

const words_of = (t: TrackInfo) =>
  [t.title, t.artist, t.genre, t.styles.join(" "), t.comment, t.notes, t.tags.join(" ")]
    .map((x) => x ?? "")
    .join(" ")
    .toLowerCase();

export const plain_rows: RowBuilder = (s, d) => {
  const words = s.filter.q.toLowerCase().split(/\s+/).filter(Boolean);
  const pass = (t: TrackInfo) => words.every((w) => words_of(t).includes(w));
  const rows = (tracks: readonly (TrackInfo | undefined)[]): ListRow[] =>
    tracks
      .filter((t): t is TrackInfo => t !== undefined && !t.missing && pass(t))
      .map((track) => ({ kind: "track", track, time: null }));
  const byId = (id: number) => d.lib.byId.get(id);
  switch (s.view.kind) {
    case "all":
      return rows(d.lib.present);
    case "inbox":
      return rows(d.lib.inbox);
    case "flagged":
      return d.lib.flagged
        .filter(pass)
        .map((track) => ({ kind: "track", track, time: null }) as ListRow);
    case "crate":
      return d.view.crate === null ? [] : rows(crate_members(d.view.crate).map(byId));
    case "saved":
      return rows((d.view.savedSet?.clips ?? []).map((c) => byId(c.trackId)));
    case "recording":
      return d.view.entries
        .filter((e) => pass(e.track))
        .map((e) => ({ kind: "track", track: e.track, time: e.time }));
    case "claude":
      return [];
  }
};
