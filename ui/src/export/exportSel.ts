// What an export of the chosen crates, saved sets, tags and library would write, and whether the
// chosen stick can take it. Pure: the sheet renders from these values only.
import type { Crate, ExportSelection, Folder, SavedSet, Stick, TrackInfo } from "../bridge/records";
import { count, day } from "../format";

export interface Choice {
  crates: ReadonlySet<number>;
  sets: ReadonlySet<number>;
  tags: ReadonlySet<string>;
  library: boolean;
}

export interface Catalogue {
  tracks: readonly TrackInfo[];
  crates: readonly Crate[];
  folders: readonly Folder[];
  savedSets: readonly SavedSet[];
}

export const NO_CHOICE: Choice = { crates: new Set(), sets: new Set(), tags: new Set(), library: false };

// The tracks an export can write: those still on disk.
export function pool(tracks: readonly TrackInfo[]): TrackInfo[] {
  return tracks.filter((t) => !t.missing);
}

export interface TagCount {
  tag: string;
  count: number;
}

export function tag_counts(present: readonly TrackInfo[]): TagCount[] {
  const counts = new Map<string, number>();
  for (const t of present) for (const tag of new Set(t.tags)) counts.set(tag, (counts.get(tag) ?? 0) + 1);
  return [...counts].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([tag, n]) => ({ tag, count: n }));
}

export const unarchived = (crates: readonly Crate[]): Crate[] => crates.filter((c) => !c.archived);

// Every track of a crate, in a section or loose.
export function crate_members(crate: Crate): number[] {
  return [...crate.sections.flatMap((s) => s.trackIds), ...crate.loose];
}

export function member_count(crate: Crate): number {
  return new Set(crate_members(crate)).size;
}

// The initial choice: the given crates and sets, else every unarchived crate and every saved set.
export function initial_choice(cat: Catalogue, given: { crates: readonly number[]; sets: readonly number[] }): Choice {
  if (given.crates.length === 0 && given.sets.length === 0) {
    return {
      crates: new Set(unarchived(cat.crates).map((c) => c.id)),
      sets: new Set(cat.savedSets.map((s) => s.id)),
      tags: new Set(),
      library: false,
    };
  }
  return { crates: new Set(given.crates), sets: new Set(given.sets), tags: new Set(), library: false };
}

export function selected_tracks(cat: Catalogue, present: readonly TrackInfo[], choice: Choice): TrackInfo[] {
  if (choice.library) return [...present];
  const ids = new Set<number>();
  for (const c of cat.crates) {
    if (c.archived || !choice.crates.has(c.id)) continue;
    for (const id of crate_members(c)) ids.add(id);
  }
  for (const s of cat.savedSets) if (choice.sets.has(s.id)) for (const clip of s.clips) ids.add(clip.trackId);
  const tagged = choice.tags.size > 0;
  return present.filter((t) => ids.has(t.id) || (tagged && t.tags.some((tag) => choice.tags.has(tag))));
}

export const total_size = (tracks: readonly TrackInfo[]): number => tracks.reduce((sum, t) => sum + t.size, 0);

// The names at the top of the stick after this export.
export function top_names(cat: Catalogue, choice: Choice): string[] {
  const names: string[] = [];
  if (choice.sets.size > 0) names.push("Sets");
  const folders = new Map(cat.folders.map((f) => [f.id, f.name]));
  for (const c of cat.crates) {
    if (c.archived || !choice.crates.has(c.id)) continue;
    const folder = c.folderId === null ? undefined : folders.get(c.folderId);
    names.push(folder ?? c.name);
  }
  if (choice.tags.size > 0) names.push("Tags");
  if (choice.library) names.push("Library");
  return names;
}

// Bytes the selection may take: an earlier export of ours is replaced, so its space counts too.
export function available(stick: Stick | null): number {
  if (stick === null) return Infinity;
  return stick.free + (stick.holds === "lumbra" ? stick.size - stick.free : 0);
}

// The name up to " · ": "Friday · 2026-06-21" reads "Friday".
export const short_name = (name: string): string => name.split(" · ")[0] ?? name;

export function disappearing(stick: Stick | null, tops: readonly string[]): string[] {
  if (stick === null || stick.holds !== "lumbra" || stick.last === null) return [];
  const kept = new Set(tops);
  return stick.last.top.filter((name) => !kept.has(name));
}

export const replaces_rekordbox = (stick: Stick | null): boolean => stick?.holds === "rekordbox";

export function summary(choice: Choice): string {
  const parts: string[] = [];
  if (choice.sets.size > 0) parts.push(count(choice.sets.size, "set"));
  if (choice.crates.size > 0) parts.push(count(choice.crates.size, "crate"));
  if (choice.tags.size > 0) parts.push(count(choice.tags.size, "tag"));
  if (choice.library) parts.push("whole library");
  return parts.length === 0 ? "Nothing picked" : parts.join(" · ");
}

// What the stick holds now, as the sheet's "ON IT NOW" lines; `warn` lines take the warning colour.
export interface OnItLine {
  text: string;
  warn: boolean;
}

export const FAT32_WARNING =
  "The XDJ-700 needs FAT32. Erase this stick as MS-DOS (FAT32) in Disk Utility first.";
export const REKORDBOX_NOTE = "A Rekordbox export. It will be renamed to PIONEER.rekordbox-… and kept, not deleted.";
export const REPLACE_NOTE = " Writing replaces its playlists; audio already there is reused.";

export function on_it_now(stick: Stick, gone: readonly string[]): OnItLine[] {
  if (!stick.fat32) return [{ text: FAT32_WARNING, warn: true }];
  if (stick.holds === "empty") return [{ text: "No export.", warn: false }];
  if (stick.holds === "rekordbox") return [{ text: REKORDBOX_NOTE, warn: true }];
  const earlier =
    stick.last === null
      ? "An earlier tavik export."
      : `tavik export from ${day(stick.last.date)}, ${count(stick.last.tracks, "track")}.`;
  const lines = [{ text: earlier + REPLACE_NOTE, warn: false }];
  if (gone.length > 0) {
    lines.push({ text: "No longer on the stick after this: " + gone.map(short_name).join(", "), warn: true });
  }
  return lines;
}

export const stick_line = (stick: Stick, size: (b: number) => string): string =>
  `${stick.format.replace("MS-DOS ", "")} · ${size(stick.free)} free of ${size(stick.size)}`;

export function write_label(stick: Stick | null): string {
  if (stick?.holds === "rekordbox") return "Set aside and write";
  if (stick?.holds === "lumbra") return "Replace";
  return "Write";
}

// The device database's index page lists a table's first 1,004 data pages only. Readers that
// follow the page chain reach every row; what players do past that is not known, so the sheet
// warns before an export whose track table would be longer.
export const INDEX_PAGES = 1004;
export const INDEX_WARNING =
  "This export passes the 1,004 pages of tracks a player's index lists (about 11,000 tracks, " +
  "fewer with long titles or comments): players may not show every track. Export it in parts.";

const WRITTEN_TYPES = new Set(["mp3", "m4a", "aac", "flac", "wav", "aif", "aiff"]);
const PAGE_ROOM = 4056; // a data page's bytes for rows and their index
const ANALYSIS_PATH = 43; // "/PIONEER/USBANLZ/P000/00000000/ANLZ0000.DAT"
const DATE = 10; // YYYY-MM-DD

const pad4 = (n: number): number => Math.ceil(n / 4) * 4;

// A track row: 94 fixed bytes and 21 string offsets, then strings 0 to 20. Those before the
// comment (16) are short ASCII: empty texts, "3", "3", "ON", two dates and the analysis path.
const BEFORE_COMMENT = 94 + 2 * 21 + [0, 0, 1, 1, 0, 0, 0, 2, 0, 0, DATE, 0, 0, 0, ANALYSIS_PATH, DATE].reduce((sum, n) => sum + 1 + n, 0);

// eslint-disable-next-line no-control-regex
const RESERVED = /[\u0000-\u001f\u007f-\u009f"*/:<>?\\|]/g;
// eslint-disable-next-line no-control-regex
const NOT_ASCII = /[^\u0000-\u007f]/;

// ASCII text is its own NFC form; only the rest is normalised.
const nfc = (text: string): string => (NOT_ASCII.test(text) ? text.normalize("NFC") : text);

// A string's bytes in the database: short ASCII (126 bytes at most) or UTF-16 after 4 bytes.
function devsql(text: string): { bytes: number; long: boolean } {
  if (!NOT_ASCII.test(text) && text.length <= 126) return { bytes: 1 + text.length, long: false };
  return { bytes: 4 + 2 * text.length, long: true };
}

// A file-name part as the writer cleans it: reserved and control characters become "_", cut
// after `limit` characters, trailing dots and spaces and leading white space removed.
function cleaned(name: string, limit: number): string {
  const swapped = name.replace(RESERVED, "_");
  // No more UTF-16 units than `limit` means no more characters either.
  const cut = (swapped.length <= limit ? swapped : [...swapped].slice(0, limit).join(""))
    .replace(/[. ]+$/, "")
    .replace(/^\s+/, "");
  return cut === "" ? "_" : cut;
}

function extension_of(file: string): string {
  const dot = file.lastIndexOf(".");
  return dot <= 0 ? "" : file.slice(dot + 1).toLowerCase();
}

// The padded size of the track row the writer makes for `t` (its stick path without a " (n)").
export function track_row_bytes(t: TrackInfo): number {
  const file = nfc(t.path.slice(t.path.lastIndexOf("/") + 1));
  const dot = file.lastIndexOf(".");
  const [stem, ext] = dot <= 0 ? [file, ""] : [file.slice(0, dot), file.slice(dot)];
  const artist = t.artist.trim() === "" ? "UnknownArtist" : nfc(t.artist.trim());
  const name = cleaned(stem, 100) + ext;
  const path = `/Contents/${cleaned(artist, 60)}/UnknownAlbum/${name}`;
  const tags = t.tags.length > 1 ? [...new Set(t.tags)].sort() : t.tags;
  const comment = nfc(tags.length > 0 ? tags.join(", ") : (t.comment ?? ""));
  let length = BEFORE_COMMENT;
  for (const text of [comment, nfc(t.title), "", name, path]) {
    const { bytes, long } = devsql(text);
    if (long) length = pad4(length);
    length += bytes;
  }
  return pad4(length);
}

// Row sizes by track record: records stay the same objects until the library is read again, so
// a toggle in the sheet only adds sizes up.
const row_sizes = new WeakMap<TrackInfo, number>();

// The data pages of the track table for the tracks the writer would write (analysed, of a type
// it writes), packed as the writer packs them.
export function track_pages(tracks: readonly TrackInfo[]): number {
  let pages = 0;
  let rows = 0;
  let heap = 0;
  for (const t of tracks) {
    let row = row_sizes.get(t);
    if (row === undefined) {
      row = t.duration === null || !WRITTEN_TYPES.has(extension_of(t.path)) ? 0 : track_row_bytes(t);
      row_sizes.set(t, row);
    }
    if (row === 0) continue;
    if (pages === 0 || ((rows + 16) >> 4) * 36 + heap + row > PAGE_ROOM) {
      pages += 1;
      rows = 0;
      heap = 0;
    }
    rows += 1;
    heap += row;
  }
  return pages;
}

export interface Selection {
  tracks: TrackInfo[];
  bytes: number;
  tops: string[];
  available: number;
  tooBig: boolean;
  pastIndex: boolean; // the track table would pass the pages the index lists
  gone: string[];
  ready: boolean;
  summary: string;
}

export function selection(cat: Catalogue, present: readonly TrackInfo[], choice: Choice, stick: Stick | null): Selection {
  const tracks = selected_tracks(cat, present, choice);
  const bytes = total_size(tracks);
  const tops = top_names(cat, choice);
  const room = available(stick);
  const tooBig = bytes > room;
  return {
    tracks,
    bytes,
    tops,
    available: room,
    tooBig,
    // Each page holds a row at least, so a short selection needs no count.
    pastIndex: tracks.length > INDEX_PAGES && track_pages(tracks) > INDEX_PAGES,
    gone: disappearing(stick, tops),
    ready: tracks.length > 0 && stick !== null && stick.fat32 && !tooBig,
    summary: summary(choice),
  };
}

// Everything chosen: the library, every unarchived crate, every saved set and every tag.
export function everything(cat: Catalogue, tags: readonly TagCount[]): Choice {
  return {
    crates: new Set(unarchived(cat.crates).map((c) => c.id)),
    sets: new Set(cat.savedSets.map((s) => s.id)),
    tags: new Set(tags.map((t) => t.tag)),
    library: true,
  };
}

export function is_everything(cat: Catalogue, tags: readonly TagCount[], choice: Choice): boolean {
  return (
    choice.library &&
    unarchived(cat.crates).every((c) => choice.crates.has(c.id)) &&
    cat.savedSets.every((s) => choice.sets.has(s.id)) &&
    tags.every((t) => choice.tags.has(t.tag))
  );
}

export function export_selection(choice: Choice): ExportSelection {
  return {
    crateIds: [...choice.crates],
    setIds: [...choice.sets],
    tags: [...choice.tags],
    library: choice.library,
  };
}

// The stick chosen after a new list: the same one while listed, else the only one, else none.
export function keep_stick(sticks: readonly Stick[], chosen: string | null): string | null {
  if (chosen !== null && sticks.some((s) => s.path === chosen)) return chosen;
  return sticks.length === 1 ? (sticks[0]?.path ?? null) : null;
}

export function toggled<T>(set: ReadonlySet<T>, item: T): Set<T> {
  const next = new Set(set);
  if (next.has(item)) next.delete(item);
  else next.add(item);
  return next;
}
