// The inspector's texts that follow from a track: its screen, its browse rows and its tag tray.
import type { Similar, TrackInfo } from "../bridge/records";
import {
  MOODS,
  ROLES,
  compare_compatibility,
  confident,
  is_mood,
  is_role,
  mix_compatibility,
  normalise_tag,
  type MixCompatibility,
} from "../mix/mix";

export const UNKNOWN = "…";
export const KEY_UNCLEAR = "Key unclear: treated as unknown when matching";

export interface Screen {
  title: string;
  artist: string;
  flag: string | null;
  bpm: string;
  key: string;
  unclear: boolean;
}

export function artist_text(artist: string): string {
  return artist.trim() === "" ? "UNKNOWN ARTIST" : artist.toUpperCase();
}

export function bpm_text(bpm: number | null): string {
  return bpm === null || !Number.isFinite(bpm) ? UNKNOWN : String(Math.round(bpm));
}

export function screen(track: TrackInfo, floor: number): Screen {
  return {
    title: track.title.toUpperCase(),
    artist: artist_text(track.artist),
    flag: track.flag === null ? null : `FLAGGED · ${track.flag.toUpperCase()}`,
    bpm: bpm_text(track.bpm),
    key: track.key ?? UNKNOWN,
    unclear: track.key !== null && !confident(track, floor),
  };
}

export interface BrowseRow {
  track: TrackInfo;
  score: number | null;
  compat: MixCompatibility | null;
}

export const BROWSE_ROWS = 6;

// The similar tracks the catalogue found, in its order, only those still present.
export function sounds_like(
  track: TrackInfo,
  similar: readonly Similar[],
  present: ReadonlyMap<number, TrackInfo>,
  floor: number,
): BrowseRow[] {
  const rows: BrowseRow[] = [];
  for (const s of similar) {
    const other = present.get(s.id);
    if (other === undefined || other.id === track.id) continue;
    rows.push({ track: other, score: s.score, compat: mix_compatibility(track, other, floor) });
  }
  return rows;
}

// The present tracks with a tempo and a key, by tempo: a selection looks only at the few whose
// tempo can meet its own instead of at the whole library.
export interface TempoIndex {
  byTempo: readonly TrackInfo[];
  // Each track's place in the library's order, which breaks ties.
  place: ReadonlyMap<number, number>;
}

// `previous`, when given, lends its order when the tracks, their tempos and keys are the same in
// the same order (`byId`, when given, holds the same tracks by id): an edit of a rating or a
// comment changes one record, and sorting 50,000 tracks again for it held the painting of the
// edit back.
export function tempo_index(
  present: readonly TrackInfo[],
  previous?: { present: readonly TrackInfo[]; index: TempoIndex },
  byId?: ReadonlyMap<number, TrackInfo>,
): TempoIndex {
  const old = previous?.present;
  if (previous !== undefined && old !== undefined && old.length === present.length) {
    let same = true;
    for (let i = 0; i < present.length && same; i++) {
      const a = old[i]!;
      const b = present[i]!;
      same = a === b || (a.id === b.id && a.bpm === b.bpm && a.key === b.key);
    }
    if (same) {
      const now = byId ?? new Map(present.map((t) => [t.id, t]));
      return { byTempo: previous.index.byTempo.map((t) => now.get(t.id)!), place: previous.index.place };
    }
  }
  // Sorted by tempos copied out once, ties in the library's order as a stable sort of the records
  // keeps them: reading the records at each comparison took most of the time at 50,000 tracks.
  const with_tempo = present.filter((t) => t.bpm !== null && t.key !== null);
  const tempos = new Float64Array(with_tempo.length);
  const order: number[] = [];
  for (let i = 0; i < with_tempo.length; i++) {
    tempos[i] = with_tempo[i]!.bpm!;
    order.push(i);
  }
  order.sort((a, b) => tempos[a]! - tempos[b]! || a - b);
  const place = new Map<number, number>();
  for (let i = 0; i < present.length; i++) place.set(present[i]!.id, i);
  return { byTempo: order.map((i) => with_tempo[i]!), place };
}

function first_at_least(list: readonly TrackInfo[], bpm: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid]!.bpm! < bpm) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// A tempo change of more than this never mixes (the compatibility's own bound, with a margin for
// rounding); only tracks within it of the tempo, its double or its half are judged.
const REACH = 0.041;

// Every other present track that mixes with this one, the best first (the closer key, then the
// smaller tempo change, then the library's order). The candidates are walked from the smallest
// tempo change outwards, so the walk ends once six matches of the closest possible key are found:
// nothing further out can come before them.
export function mixes_with(track: TrackInfo, index: TempoIndex, floor: number): BrowseRow[] {
  const a = track.bpm;
  if (a === null || track.key === null) return [];
  const list = index.byTempo;
  // Two cursors per tempo window (1, 2 and ½ times): one walking down, one walking up.
  const cursors: { ratio: number; i: number; step: 1 | -1; end: number }[] = [];
  for (const ratio of [1, 2, 0.5]) {
    const centre = a / ratio;
    const first = first_at_least(list, centre);
    cursors.push({ ratio, i: first - 1, step: -1, end: first_at_least(list, centre * (1 - REACH)) - 1 });
    cursors.push({ ratio, i: first, step: 1, end: first_at_least(list, centre * (1 + REACH) + 1e-9) });
  }
  const change = (c: (typeof cursors)[number]) => Math.abs((list[c.i]!.bpm! * c.ratio) / a - 1);
  const at = (row: BrowseRow) => index.place.get(row.track.id) ?? 0;
  const before = (x: BrowseRow, y: BrowseRow) =>
    (compare_compatibility(x.compat!, y.compat!) || at(x) - at(y)) < 0;
  // The closest key any candidate can have: none is judged when this track's key is unsure.
  const closest = confident(track, floor) ? 0 : null;
  const best: BrowseRow[] = [];
  for (;;) {
    let next: (typeof cursors)[number] | null = null;
    for (const c of cursors) {
      if (c.i !== c.end && (next === null || change(c) < change(next))) next = c;
    }
    if (next === null) break;
    const last = best[BROWSE_ROWS - 1];
    if (last !== undefined && last.compat!.keyDistance === closest && change(next) > Math.abs(last.compat!.pitch)) break;
    const other = list[next.i]!;
    next.i += next.step;
    if (other.id === track.id) continue;
    const compat = mix_compatibility(track, other, floor);
    if (compat === null) continue;
    const row = { track: other, score: null, compat };
    if (last !== undefined && !before(row, last)) continue;
    let j = best.length;
    while (j > 0 && before(row, best[j - 1]!)) j--;
    best.splice(j, 0, row);
    if (best.length > BROWSE_ROWS) best.pop();
  }
  return best;
}

// The superscript beside a browse row's BPM for a double- or half-time match.
export function ratio_mark(compat: MixCompatibility | null): { text: string; title: string } | null {
  if (compat?.ratio === 2) return { text: "×2", title: "Half time: mixes at double" };
  if (compat?.ratio === 0.5) return { text: "½", title: "Double time: mixes at half" };
  return null;
}

// The tray's tags: the roles, the moods, then the library's own tags together with the track's
// other tags, sorted.
export function tray_tags(trackTags: readonly string[], customTags: readonly string[]): string[] {
  const own = new Set(customTags);
  for (const t of trackTags) if (!is_role(t) && !is_mood(t)) own.add(t);
  return [...ROLES, ...MOODS, ...[...own].sort()];
}

// The tag a typed text adds, or null when it is empty or already on the track.
export function tag_to_add(text: string, trackTags: readonly string[]): string | null {
  const tag = normalise_tag(text);
  return tag === "" || trackTags.includes(tag) ? null : tag;
}

// The new-tag field's width in characters.
export function tag_field_width(text: string): number {
  return Math.max(8, text.length + 2);
}
