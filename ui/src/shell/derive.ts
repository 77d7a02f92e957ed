// What the page reads off its state besides the state itself: the library's lists, the open
// crate, set or recording with its timeline, and the deck. Each group is recomputed only when its
// inputs change (by identity), so a reload of 50,000 tracks costs one pass and a player tick none.
import type { Crate, Recording, SavedSet, TimelineClip, TrackInfo } from "../bridge/records";
import {
  custom_tags,
  energy_of_inputs,
  median_floor,
  place,
  type Placement,
} from "../mix/mix";
import type { LibraryState } from "../bridge/records";
import { tracklist, type TracklistEntry } from "./recording";
import type { PageState, View } from "./state";

export interface LibrarySets {
  byId: TrackIndex;
  // Not missing.
  present: TrackInfo[];
  // The present tracks by id.
  presentById: TrackIndex;
  // Present, in no crate (in a section or loose) and not cleared.
  inbox: TrackInfo[];
  // Flagged, missing ones included.
  flagged: TrackInfo[];
  // Track id -> "{crate} › {section}" for each section holding it, then the names of the crates
  // holding it loose.
  crateLabels: ReadonlyMap<number, string[]>;
  floor: number;
  energy: ReadonlyMap<number, number>;
  // Made on their first reading, as is presentById.
  customTags: string[];
  // Every style of the present tracks, the most common first, then by name.
  styles: string[];
  rankInputs: Float64Array;
  // What the sets were made from, and each track's place in `present` (-1 when missing), so that
  // the sets of a library with a few tracks changed are patched from these.
  source: LibraryState;
  presentAt: Int32Array;
}

// What the key floor and the energy scores are computed from: per present track its id, the
// four energy values and the key confidence (NaN for null).
function rank_inputs(present: readonly TrackInfo[]): Float64Array {
  const out = new Float64Array(present.length * 6);
  let k = 0;
  for (const t of present) {
    out[k++] = t.id;
    out[k++] = t.lufs ?? NaN;
    out[k++] = t.onsetRate ?? NaN;
    out[k++] = t.brightness ?? NaN;
    out[k++] = t.bpm ?? NaN;
    out[k++] = t.keyConfidence ?? NaN;
  }
  return out;
}

// `inputs` with the rows of the tracks at `places` (of the library's list) written from `after`,
// their new records, in a copy; `presentAt` gives each place's row.
function patched_inputs(
  inputs: Float64Array,
  places: readonly number[],
  after: readonly TrackInfo[],
  presentAt: Int32Array,
): Float64Array {
  const out = inputs.slice();
  for (let k = 0; k < places.length; k++) {
    const row = presentAt[places[k]!]!;
    if (row < 0) continue;
    const t = after[k]!;
    let at = row * 6;
    out[at++] = t.id;
    out[at++] = t.lufs ?? NaN;
    out[at++] = t.onsetRate ?? NaN;
    out[at++] = t.brightness ?? NaN;
    out[at++] = t.bpm ?? NaN;
    out[at] = t.keyConfidence ?? NaN;
  }
  return out;
}

// The key floor from the rank inputs: the median of the known key confidences.
function floor_of(inputs: Float64Array): number {
  const known = new Float64Array(inputs.length / 6);
  let n = 0;
  for (let k = 5; k < inputs.length; k += 6) {
    const c = inputs[k]!;
    if (!Number.isNaN(c)) known[n++] = c;
  }
  return median_floor(known, n);
}

function same_numbers(a: Float64Array, b: Float64Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}

const same_list = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

function crate_sets(crates: readonly Crate[]): { inCrate: Set<number>; labels: Map<number, string[]> } {
  const inCrate = new Set<number>();
  const labels = new Map<number, string[]>();
  const label = (id: number, text: string) => {
    const list = labels.get(id);
    if (list === undefined) labels.set(id, [text]);
    else list.push(text);
  };
  for (const crate of crates) {
    for (const section of crate.sections) {
      for (const id of section.trackIds) {
        inCrate.add(id);
        label(id, `${crate.name} › ${section.name}`);
      }
    }
  }
  for (const crate of crates) {
    for (const id of crate.loose) {
      inCrate.add(id);
      label(id, crate.name);
    }
  }
  return { inCrate, labels };
}

function style_order(present: readonly TrackInfo[]): string[] {
  const counts = new Map<string, number>();
  for (const t of present) for (const s of t.styles) counts.set(s, (counts.get(s) ?? 0) + 1);
  return [...counts].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)).map(([s]) => s);
}

// Tracks by id. Over the ids the catalogue hands out (small whole numbers) it is an array indexed
// by id, so that the index of a library with a track edited is a copy of an array, a tenth of
// the cost of copying a map of 50,000 tracks; other ids fall back to a map. Iterates in the
// order of its list, as a map filled from it would.
export class TrackIndex implements ReadonlyMap<number, TrackInfo> {
  private constructor(
    private readonly list: readonly TrackInfo[],
    private readonly slots: (TrackInfo | undefined)[] | null,
    private readonly map: Map<number, TrackInfo> | null,
  ) {}

  static of(list: readonly TrackInfo[]): TrackIndex {
    const bound = 4 * list.length + 1024;
    let top = -1;
    for (let i = 0; i < list.length; i++) {
      const id = list[i]!.id;
      if (!(Number.isInteger(id) && id >= 0 && id < bound)) {
        top = bound;
        break;
      }
      if (id > top) top = id;
    }
    if (top < bound) {
      // Grown by push, not made by `new Array(n)`: V8 keeps an array made that long (past some
      // 16,000 slots) as a dictionary, whose every read is a hash lookup.
      const slots: (TrackInfo | undefined)[] = [];
      for (let i = 0; i <= top; i++) slots.push(undefined);
      for (let i = 0; i < list.length; i++) slots[list[i]!.id] = list[i];
      return new TrackIndex(list, slots, null);
    }
    const map = new Map<number, TrackInfo>();
    for (const t of list) map.set(t.id, t);
    return new TrackIndex(list, null, map);
  }

  // The index of `list`, which holds the tracks of this one's list in the same order with
  // `changed` in their places.
  with(list: readonly TrackInfo[], changed: readonly TrackInfo[]): TrackIndex {
    if (changed.length === 0) return this;
    if (this.slots !== null) {
      const slots = this.slots.slice();
      for (const t of changed) slots[t.id] = t;
      return new TrackIndex(list, slots, null);
    }
    const map = new Map(this.map!);
    for (const t of changed) map.set(t.id, t);
    return new TrackIndex(list, null, map);
  }

  get size(): number {
    return this.map?.size ?? this.list.length;
  }

  get(id: number): TrackInfo | undefined {
    if (this.map !== null) return this.map.get(id);
    return Number.isInteger(id) && id >= 0 ? this.slots![id] : undefined;
  }

  has(id: number): boolean {
    return this.get(id) !== undefined;
  }

  *entries(): MapIterator<[number, TrackInfo]> {
    for (const t of this.list) if (this.get(t.id) === t) yield [t.id, t];
  }

  *keys(): MapIterator<number> {
    for (const [id] of this.entries()) yield id;
  }

  *values(): MapIterator<TrackInfo> {
    for (const [, t] of this.entries()) yield t;
  }

  [Symbol.iterator](): MapIterator<[number, TrackInfo]> {
    return this.entries();
  }

  forEach(f: (value: TrackInfo, key: number, map: ReadonlyMap<number, TrackInfo>) => void): void {
    for (const [id, t] of this.entries()) f(t, id, this);
  }
}

// A map worked out on its first reading. The energy scores rank the whole library, and only the
// inspector and the timeline read them: made there, they no longer hold back the first painting
// of the list, which the inspector follows.
export class LaterMap<K, V> implements ReadonlyMap<K, V> {
  private made: ReadonlyMap<K, V> | null = null;
  constructor(private make: (() => ReadonlyMap<K, V>) | null) {}

  private get map(): ReadonlyMap<K, V> {
    if (this.made === null) {
      this.made = this.make!();
      this.make = null;
    }
    return this.made;
  }

  get size(): number {
    return this.map.size;
  }
  get(key: K): V | undefined {
    return this.map.get(key);
  }
  has(key: K): boolean {
    return this.map.has(key);
  }
  entries(): MapIterator<[K, V]> {
    return this.map.entries();
  }
  keys(): MapIterator<K> {
    return this.map.keys();
  }
  values(): MapIterator<V> {
    return this.map.values();
  }
  [Symbol.iterator](): MapIterator<[K, V]> {
    return this.map.entries();
  }
  forEach(f: (value: V, key: K, map: ReadonlyMap<K, V>) => void): void {
    this.map.forEach((v, k) => f(v, k, this));
  }
}

// The style and own-tag lists and the present tracks' index, each made on its first reading:
// only an open picker of the filter bar and the inspector read them, so a library's first
// painting of the list does not wait for three more passes over every track. Kept beside the
// sets rather than in them, so that a patch lends an unread list on without holding the sets it
// came from.
interface LaterLists {
  styles: () => string[];
  customTags: () => string[];
  // Read by the inspector alone, after the list's painting.
  presentById: Later<TrackIndex>;
  // Read by the next library's sets alone.
  rankInputs: Later<Float64Array>;
}
const later_lists = new WeakMap<LibrarySets, LaterLists>();

// A value made on its first reading.
class Later<T> {
  private value: { made: T } | null = null;
  constructor(private make: (() => T) | null) {}

  get(): T {
    if (this.value === null) {
      this.value = { made: this.make!() };
      this.make = null;
    }
    return this.value.made;
  }

  // The value when it was made, else undefined.
  made(): T | undefined {
    return this.value?.made;
  }
}

function made_or_later<T>(value: T | undefined, make: () => T): Later<T> {
  const later = new Later(value === undefined ? make : () => value);
  if (value !== undefined) later.get();
  return later;
}

function once<T>(make: () => T): () => T {
  const later = new Later(make);
  return () => later.get();
}

// `sets` with its `styles`, `customTags` and `presentById` read through `later`.
function with_later(sets: Omit<LibrarySets, "styles" | "customTags" | "presentById" | "rankInputs">, later: LaterLists): LibrarySets {
  const out = sets as LibrarySets;
  const lazy = (key: keyof LibrarySets, get: () => unknown) =>
    Object.defineProperty(out, key, { get, enumerable: true, configurable: true });
  lazy("styles", later.styles);
  lazy("customTags", later.customTags);
  lazy("presentById", () => later.presentById.get());
  lazy("rankInputs", () => later.rankInputs.get());
  later_lists.set(out, later);
  return out;
}

function lists_of(sets: LibrarySets): LaterLists {
  return (
    later_lists.get(sets) ?? {
      styles: () => sets.styles,
      customTags: () => sets.customTags,
      presentById: new Later(() => sets.presentById),
      rankInputs: new Later(() => sets.rankInputs),
    }
  );
}

// An edit changes a track or two: past this many the sets are made again from scratch.
const PATCH_LIMIT = 64;

// The places where `next` holds another record than `previous`, when both hold the same tracks
// in the same order and few changed; null otherwise.
function changed_places(previous: readonly TrackInfo[], next: readonly TrackInfo[]): number[] | null {
  if (previous.length !== next.length) return null;
  const changed: number[] = [];
  for (let i = 0; i < next.length; i++) {
    const a = previous[i]!;
    const b = next[i]!;
    if (a === b) continue;
    if (a.id !== b.id || a.missing !== b.missing || changed.length === PATCH_LIMIT) return null;
    changed.push(i);
  }
  return changed;
}

// The sets of `library` from those of a library that differs in a few track records (or in its
// crates): the lists get the new records in their places, and only what the changed fields feed
// is worked out again. A rating or a crate membership at 50,000 tracks would otherwise cost
// passes over the whole library before the edit could be painted.
function patched_sets(library: LibraryState, previous: LibrarySets): LibrarySets | null {
  const old = previous.source;
  const places = changed_places(old.tracks, library.tracks);
  if (places === null) return null;
  const before = places.map((i) => old.tracks[i]!);
  const after = places.map((i) => library.tracks[i]!);
  const any = (test: (a: TrackInfo, b: TrackInfo) => boolean) => before.some((a, k) => test(a, after[k]!));
  // The list with each changed track's old record replaced by its new one.
  const swap = (list: TrackInfo[]) => {
    let out = list;
    before.forEach((t, k) => {
      const at = list.indexOf(t);
      if (at < 0) return;
      if (out === list) out = list.slice();
      out[at] = after[k]!;
    });
    return out;
  };

  let present = previous.present;
  if (places.length > 0) {
    present = previous.present.slice();
    for (let k = 0; k < places.length; k++) {
      const at = previous.presentAt[places[k]!]!;
      if (at >= 0) present[at] = after[k]!;
    }
  }
  let inbox: TrackInfo[];
  let labels = previous.crateLabels;
  if (library.crates !== old.crates || any((a, b) => a.cleared !== b.cleared)) {
    const crates = crate_sets(library.crates);
    if (library.crates !== old.crates) labels = crates.labels;
    inbox = present.filter((t) => !crates.inCrate.has(t.id) && !t.cleared);
  } else {
    inbox = swap(previous.inbox);
  }
  const flagged = any((a, b) => a.flag !== null || b.flag !== null)
    ? library.tracks.filter((t) => t.flag !== null)
    : previous.flagged;
  const ranked = (t: TrackInfo) => [t.lufs, t.onsetRate, t.brightness, t.bpm, t.keyConfidence];
  const rank_same = !any((a, b) => ranked(a).some((v, i) => !Object.is(v, ranked(b)[i])));
  const lists = lists_of(previous);
  // Unchanged inputs are lent on as they are, made or not; changed ones are the previous with the
  // changed tracks' rows written again, when those were made.
  const made = lists.rankInputs.made();
  const inputs = rank_same
    ? made
    : made !== undefined
      ? patched_inputs(made, places, after, previous.presentAt)
      : rank_inputs(present);
  const reuse = rank_same || same_numbers(previous.rankInputs, inputs!);
  // Patched from the previous index when that was made; made afresh when read otherwise, so that
  // unread indexes never chain up across edits.
  const index = lists.presentById.made();
  const later: LaterLists = {
    customTags: any((a, b) => !same_list(a.tags, b.tags)) ? once(() => custom_tags(present)) : lists.customTags,
    styles: any((a, b) => !same_list(a.styles, b.styles)) ? once(() => style_order(present)) : lists.styles,
    presentById: new Later(() =>
      index === undefined ? TrackIndex.of(present) : index.with(present, after.filter((t) => !t.missing)),
    ),
    rankInputs: made_or_later(inputs, () => rank_inputs(present)),
  };
  return with_later({
    byId: previous.byId.with(library.tracks, after),
    present,
    inbox,
    flagged,
    crateLabels: labels,
    floor: reuse ? previous.floor : floor_of(inputs!),
    energy: reuse ? previous.energy : new LaterMap(() => energy_of_inputs(inputs!)),
    source: library,
    presentAt: previous.presentAt,
  }, later);
}

// `previous`, when given, lends its key floor and energy scores if their inputs are unchanged:
// most reloads (a rating, a crate, a flag) change none of them, and ranking 50,000 tracks is the
// dearest part of the sets. When the library differs from its source in a few tracks, the sets
// are patched from it instead.
export function library_sets(library: LibraryState, previous?: LibrarySets): LibrarySets {
  if (previous !== undefined) {
    const patched = patched_sets(library, previous);
    if (patched !== null) return patched;
  }
  const tracks = library.tracks;
  const { inCrate, labels } = crate_sets(library.crates);
  // One pass for the lists and the key confidences: at 50,000 tracks each pass of its own, run
  // once in a fresh page's cold code, cost tens of milliseconds before the list's first frame.
  const present: TrackInfo[] = [];
  const inbox: TrackInfo[] = [];
  const flagged: TrackInfo[] = [];
  const presentAt = new Int32Array(tracks.length);
  const known = new Float64Array(tracks.length);
  let nKnown = 0;
  for (let i = 0; i < tracks.length; i++) {
    const t = tracks[i]!;
    if (t.flag !== null) flagged.push(t);
    if (t.missing) {
      presentAt[i] = -1;
      continue;
    }
    presentAt[i] = present.length;
    present.push(t);
    if (!t.cleared && !inCrate.has(t.id)) inbox.push(t);
    const c = t.keyConfidence;
    if (c !== null && !Number.isNaN(c)) known[nKnown++] = c;
  }
  const byId = TrackIndex.of(tracks);
  // The rank inputs tell whether the previous scores may be kept, which they cannot be for
  // another number of tracks (a first library): then they are made when the next library asks.
  const inputs = previous === undefined || previous.present.length !== present.length ? null : rank_inputs(present);
  const reuse = previous !== undefined && inputs !== null && same_numbers(previous.rankInputs, inputs);
  const rankInputs = made_or_later(inputs ?? undefined, () => rank_inputs(present));
  return with_later({
    byId,
    present,
    inbox,
    flagged,
    crateLabels: labels,
    floor: reuse ? previous.floor : median_floor(known, nKnown),
    energy: reuse ? previous.energy : new LaterMap(() => energy_of_inputs(rankInputs.get())),
    source: library,
    presentAt,
  }, {
    customTags: once(() => custom_tags(present)),
    styles: once(() => style_order(present)),
    presentById: new Later(() => TrackIndex.of(present)),
    rankInputs,
  });
}

export interface ViewSets {
  crate: Crate | null;
  savedSet: SavedSet | null;
  recording: Recording | null;
  // The open recording's tracklist ([] elsewhere).
  entries: TracklistEntry[];
  // The open crate's timeline, else the open saved set's clips; null in other views.
  clips: TimelineClip[] | null;
  // The open crate, else the crate the open saved set was made from.
  timelineCrate: Crate | null;
  placement: Placement | null;
  timelineShown: boolean;
  // The number the title's count is measured against; null where no count is shown.
  total: number | null;
}

export function crate_members(crate: Crate): number[] {
  return [...crate.sections.flatMap((s) => s.trackIds), ...crate.loose];
}

export function view_sets(
  library: LibraryState,
  sets: LibrarySets,
  view: View,
  recordings: readonly Recording[],
  timeline_pref: boolean | undefined,
): ViewSets {
  const crate = view.kind === "crate" ? (library.crates.find((c) => c.id === view.id) ?? null) : null;
  const savedSet =
    view.kind === "saved" ? (library.savedSets.find((s) => s.id === view.id) ?? null) : null;
  const recording =
    view.kind === "recording" ? (recordings.find((r) => r.id === view.id) ?? null) : null;
  const clips = crate?.timeline ?? savedSet?.clips ?? null;
  const timelineCrate =
    crate ??
    (savedSet?.crateId != null
      ? (library.crates.find((c) => c.id === savedSet.crateId) ?? null)
      : null);
  const placement = clips === null ? null : place(clips, sets.byId);
  const entries = recording === null ? [] : tracklist(recording, sets.byId);
  let total: number | null = null;
  if (library.root !== null) {
    switch (view.kind) {
      case "all":
        total = sets.present.length;
        break;
      case "inbox":
        total = sets.inbox.length;
        break;
      case "flagged":
        total = sets.flagged.length;
        break;
      case "crate":
        total = crate === null ? 0 : crate_members(crate).length;
        break;
      case "saved":
        total = savedSet?.clips.length ?? 0;
        break;
      case "recording":
        total = entries.length;
        break;
      case "claude":
        total = null;
    }
  }
  return {
    crate,
    savedSet,
    recording,
    entries,
    clips,
    timelineCrate,
    placement,
    timelineShown: clips !== null && clips.length > 0 && timeline_pref === true,
    total,
  };
}

export interface DeckSets {
  // The player's track when one is loaded, else the selected track.
  track: TrackInfo | null;
  // The deck track is the player's track.
  loaded: boolean;
  recording: Recording | null;
  // The deck recording's tracklist.
  entries: TracklistEntry[];
}

export function deck_sets(
  sets: LibrarySets,
  player_track: number | null,
  player_recording: number | null,
  selected: number | null,
  recordings: readonly Recording[],
): DeckSets {
  const playing = player_track === null ? undefined : sets.byId.get(player_track);
  const track = playing ?? (selected === null ? null : (sets.byId.get(selected) ?? null));
  const recording =
    player_recording === null ? null : (recordings.find((r) => r.id === player_recording) ?? null);
  return {
    track,
    loaded: playing !== undefined,
    recording,
    entries: recording === null ? [] : tracklist(recording, sets.byId),
  };
}

// The crate key A and the rows' bag add to: the stored target while it exists unarchived.
export function a_target(library: LibraryState, target: number | undefined): Crate | null {
  if (target === undefined) return null;
  return library.crates.find((c) => c.id === target && !c.archived) ?? null;
}

export interface Derived {
  lib: LibrarySets;
  view: ViewSets;
  deck: DeckSets;
  target: Crate | null;
}

// Remembers the last inputs of each group and recomputes a group only when one of them changed.
export class DerivedCache {
  private libIn: unknown[] = [];
  private viewIn: unknown[] = [];
  private deckIn: unknown[] = [];
  private targetIn: unknown[] = [];
  private lib: LibrarySets | undefined;
  private view: ViewSets | undefined;
  private deck!: DeckSets;
  private target: Crate | null = null;
  private last: Derived | null = null;

  get(s: PageState): Derived {
    let changed = this.last === null;
    if (differs(this.libIn, [s.library])) {
      this.libIn = [s.library];
      this.lib = library_sets(s.library, this.lib);
      changed = true;
    }
    const lib = this.lib as LibrarySets;
    if (differs(this.viewIn, [lib, s.view, s.recordings, s.prefs.timeline])) {
      this.viewIn = [lib, s.view, s.recordings, s.prefs.timeline];
      const view = view_sets(s.library, lib, s.view, s.recordings, s.prefs.timeline);
      // The recordings' list arriving leaves the library's views as they were: kept, so that the
      // rows, which follow them, are not built again at 50,000 tracks.
      if (this.view === undefined || !same_view_sets(this.view, view)) {
        this.view = view;
        changed = true;
      }
    }
    const deck_in = [lib, s.player.trackId, s.player.recordingId, s.selected, s.recordings];
    if (differs(this.deckIn, deck_in)) {
      this.deckIn = deck_in;
      this.deck = deck_sets(lib, s.player.trackId, s.player.recordingId, s.selected, s.recordings);
      changed = true;
    }
    if (differs(this.targetIn, [s.library, s.prefs.target])) {
      this.targetIn = [s.library, s.prefs.target];
      this.target = a_target(s.library, s.prefs.target);
      changed = true;
    }
    if (changed) this.last = { lib, view: this.view!, deck: this.deck, target: this.target };
    return this.last as Derived;
  }
}

// The same views: every field the same value, two empty tracklists alike.
function same_view_sets(a: ViewSets, b: ViewSets): boolean {
  for (const k of Object.keys(a) as (keyof ViewSets)[]) {
    const x = a[k];
    const y = b[k];
    if (Object.is(x, y)) continue;
    if (k === "entries" && a.entries.length === 0 && b.entries.length === 0) continue;
    return false;
  }
  return true;
}

function differs(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length !== b.length || a.some((v, i) => !Object.is(v, b[i]));
}
