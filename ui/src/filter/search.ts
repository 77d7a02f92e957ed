// The search syntax and the filter predicate. Typed text is only ever compared as folded (lower
// case, no diacritics) substrings: no regular expression is built from it.
import type { TrackInfo } from "../bridge/records";
import { fold } from "../format";
import type { Filter } from "./filter";
import { mix_compatibility, normalise_tag } from "../mix/mix";

export interface BpmRange {
  low: number | null;
  high: number | null;
}

const NUMBER = String.raw`\d+(?:\.\d+)?`;
const RANGE = new RegExp(String.raw`^(${NUMBER})?\s*[-–]\s*(${NUMBER})?$`);
const AT_LEAST = new RegExp(String.raw`^(${NUMBER})\s*\+$`);
const LEADING = new RegExp(String.raw`^${NUMBER}`);

export function parse_bpm(text: string): BpmRange {
  const t = text.trim();
  const range = RANGE.exec(t);
  if (range) {
    return {
      low: range[1] === undefined ? null : Number(range[1]),
      high: range[2] === undefined ? null : Number(range[2]),
    };
  }
  const at_least = AT_LEAST.exec(t);
  if (at_least) return { low: Number(at_least[1]), high: null };
  const leading = LEADING.exec(t);
  if (leading) {
    const n = Number(leading[0]);
    return { low: n - 2, high: n + 2 };
  }
  return { low: null, high: null };
}

export type Lifted = Partial<Pick<Filter, "bpm" | "key" | "tag" | "rating">>;

// The token rules, in the order they are tried; each gives the patch of one word or nothing.
const TOKENS: ReadonlyArray<(word: string) => Lifted | null> = [
  (w) => (/^\d{2,3}(\.\d+)?\s*[-–]\s*\d{2,3}(\.\d+)?$/.test(w) || /^\d{2,3}(\.\d+)?\+$/.test(w) ? { bpm: w } : null),
  (w) => {
    const m = /^(1[0-2]|[1-9])([ab])$/i.exec(w);
    return m ? { key: `${m[1]}${m[2]!.toUpperCase()}` } : null;
  },
  (w) => (/^#[^#\s]+$/.test(w) ? { tag: normalise_tag(w.slice(1)) } : null),
  (w) => {
    const m = /^\*([0-5])$/.exec(w);
    return m ? { rating: (m[1] === "0" ? "unrated" : m[1]) as Filter["rating"] } : null;
  },
];

// Lifts the tokens typed among the words into their own fields. A word still being typed (the
// last one, unless `final`) stays. When nothing is lifted the text comes back exactly as typed.
export function lift(text: string, final: boolean): { q: string; patch: Lifted } {
  const pieces = text.split(/(\s+)/);
  const patch: Lifted = {};
  const kept: string[] = [];
  let lifted = false;
  pieces.forEach((piece, i) => {
    const word = i % 2 === 0;
    const candidate = word && piece !== "" && (i < pieces.length - 1 || final);
    const hit = candidate ? TOKENS.reduce<Lifted | null>((found, rule) => found ?? rule(piece), null) : null;
    if (hit) {
      Object.assign(patch, hit);
      lifted = true;
    } else {
      kept.push(piece);
    }
  });
  if (!lifted) return { q: text, patch };
  return { q: kept.join("").replace(/\s+/g, " ").replace(/^\s+/, ""), patch };
}

// The text the free words are looked for in: the record's fields, folded.
function text_of(t: TrackInfo): string {
  return fold(
    [t.title, t.artist, t.genre ?? "", t.styles.join(" "), t.comment ?? "", t.notes ?? "", t.tags.join(" ")].join(" "),
  );
}

// The texts of records outside the search index (missing tracks, records newer than it), made on
// their first search.
const haystacks = new WeakMap<TrackInfo, string>();
function haystack(t: TrackInfo): string {
  let text = haystacks.get(t);
  if (text === undefined) {
    text = text_of(t);
    haystacks.set(t, text);
  }
  return text;
}

const CHUNK = 512;

// The texts of CHUNK tracks of a list in one string, each followed by a line break, and where
// each begins (one more: the end). A word holds no white space, so it is never found across two.
interface Chunk {
  text: string;
  starts: Uint32Array;
}

// The search texts of one list of tracks (the library's present ones), a few long strings rather
// than a string per record: 50,000 strings of their own, each with its entry in a weak map, held
// tens of megabytes. A list that differs from the one before in a few records takes that one's
// chunks where they hold the same records, and its texts of the records it kept.
class SearchIndex {
  private readonly chunks: (Chunk | undefined)[];
  private built = 0;
  private slots: Int32Array | null = null;
  private map: Map<number, number> | null = null;
  private lastWords = "";
  private lastMarks: Uint8Array | null = null;

  constructor(
    readonly tracks: readonly TrackInfo[],
    private source: SearchIndex | null,
  ) {
    this.chunks = new Array<Chunk | undefined>(Math.ceil(tracks.length / CHUNK)).fill(undefined);
    const from = source;
    if (from === null) return;
    // The one before is no longer built: its own source goes, so that unfinished lists never
    // chain up.
    from.source = null;
    if (from.tracks.length !== tracks.length) return;
    for (let c = 0; c < this.chunks.length; c++) {
      const chunk = from.chunks[c];
      if (chunk === undefined) continue;
      let same = true;
      for (let i = c * CHUNK, end = Math.min(tracks.length, i + CHUNK); i < end && same; i++) {
        same = tracks[i] === from.tracks[i];
      }
      if (same) {
        this.chunks[c] = chunk;
        this.built++;
      }
    }
  }

  get complete(): boolean {
    return this.built === this.chunks.length;
  }

  // The track's place in the list, -1 when the list holds another record for it or none.
  place(t: TrackInfo): number {
    if (this.slots === null && this.map === null) this.index_ids();
    let at: number;
    if (this.slots !== null) at = Number.isInteger(t.id) && t.id >= 0 && t.id < this.slots.length ? this.slots[t.id]! : -1;
    else at = this.map!.get(t.id) ?? -1;
    return at >= 0 && this.tracks[at] === t ? at : -1;
  }

  private index_ids(): void {
    const tracks = this.tracks;
    let top = -1;
    for (const t of tracks) {
      if (!(Number.isInteger(t.id) && t.id >= 0 && t.id < 4 * tracks.length + 1024)) {
        top = -2;
        break;
      }
      if (t.id > top) top = t.id;
    }
    if (top === -2) {
      this.map = new Map();
      for (let i = 0; i < tracks.length; i++) this.map.set(tracks[i]!.id, i);
      return;
    }
    const slots = new Int32Array(top + 1).fill(-1);
    for (let i = 0; i < tracks.length; i++) slots[tracks[i]!.id] = i;
    this.slots = slots;
  }

  // Builds the next chunk not built yet; false when there is none.
  build_next(): boolean {
    const c = this.chunks.indexOf(undefined);
    if (c < 0) return false;
    const begin = c * CHUNK;
    const end = Math.min(this.tracks.length, begin + CHUNK);
    const starts = new Uint32Array(end - begin + 1);
    const parts: string[] = [];
    let length = 0;
    for (let i = begin; i < end; i++) {
      const t = this.tracks[i]!;
      const text = this.source?.text(t) ?? text_of(t);
      starts[i - begin] = length;
      parts.push(text);
      length += text.length + 1;
    }
    starts[end - begin] = length;
    parts.push("");
    this.chunks[c] = { text: parts.join("\n"), starts };
    if (++this.built === this.chunks.length) this.source = null;
    return true;
  }

  // The record's text when a built chunk holds it.
  private text(t: TrackInfo): string | undefined {
    const at = this.place(t);
    if (at < 0) return undefined;
    const chunk = this.chunks[Math.floor(at / CHUNK)];
    if (chunk === undefined) return undefined;
    const k = at % CHUNK;
    return chunk.text.slice(chunk.starts[k]!, chunk.starts[k + 1]! - 1);
  }

  // Per place, how many of the words its text holds; the index is built to its end first.
  marks(words: readonly string[]): Uint8Array {
    const key = words.join(" ");
    if (this.lastMarks !== null && this.lastWords === key) return this.lastMarks;
    while (this.build_next());
    const marks = new Uint8Array(this.tracks.length);
    for (let c = 0; c < this.chunks.length; c++) {
      const { text, starts } = this.chunks[c]!;
      const base = c * CHUNK;
      for (const word of words) {
        let k = 0;
        let from = 0;
        for (;;) {
          const hit = text.indexOf(word, from);
          if (hit < 0) break;
          while (starts[k + 1]! <= hit) k++;
          marks[base + k]!++;
          // One mark per text and word: on to the next text.
          from = starts[k + 1]!;
        }
      }
    }
    this.lastWords = key;
    this.lastMarks = marks;
    return marks;
  }
}

// The index of the list prepare_search was last given.
let current: SearchIndex | null = null;

// Whether the track's text holds every word: through the index when it holds the record.
function words_test(words: readonly string[]): (t: TrackInfo) => boolean {
  let marks: Uint8Array | null = null;
  let index: SearchIndex | null = null;
  return (t) => {
    if (index === null) index = current;
    const at = index === null ? -1 : index.place(t);
    if (at >= 0) {
      marks ??= index!.marks(words);
      return marks[at] === words.length;
    }
    const text = haystack(t);
    for (let i = 0; i < words.length; i++) if (!text.includes(words[i]!)) return false;
    return true;
  };
}

// Builds the texts of the tracks in slices while the page is idle, so that the first keystroke of
// a search does not build 50,000 of them. A slice takes what is left of the idle period, up to
// 12 ms (a keystroke meanwhile builds the rest): with one 5 ms slice an idle period, 50,000 texts
// took seconds after start-up. Returns the cancel.
export function prepare_search(tracks: readonly TrackInfo[]): () => void {
  if (current === null || current.tracks !== tracks) current = new SearchIndex(tracks, current);
  const index = current;
  const idle = typeof requestIdleCallback === "function";
  let handle: number | ReturnType<typeof setTimeout> | undefined;
  const slice = (deadline?: IdleDeadline) => {
    const until = performance.now() + Math.min(12, Math.max(5, deadline?.timeRemaining() ?? 0));
    while (index.build_next()) {
      if (performance.now() > until) break;
    }
    if (!index.complete) next();
    else handle = undefined;
  };
  const next = () => {
    handle = idle ? requestIdleCallback(slice, { timeout: 2000 }) : setTimeout(() => slice(), 20);
  };
  if (!index.complete) next();
  return () => {
    if (handle === undefined) return;
    if (idle) cancelIdleCallback(handle as number);
    else clearTimeout(handle);
    handle = undefined;
  };
}

// Whether the filter lets every track through, so that a list need not be tested track by track.
export function passes_all(f: Filter): boolean {
  return (
    f.q.trim() === "" &&
    f.bpm.trim() === "" &&
    f.key === "" &&
    f.styles.length === 0 &&
    f.tag === "" &&
    f.status !== "pending" &&
    !f.hideFlagged &&
    f.rating === "" &&
    f.like === null
  );
}

// The test a track must pass to be listed. `similar` is the loaded "sounds like" set for the like
// anchor, or null while it is not there.
export function predicate(
  f: Filter,
  anchor: TrackInfo | undefined,
  floor: number,
  similar: ReadonlyMap<number, number> | null,
): (t: TrackInfo) => boolean {
  const words = fold(f.q).split(/\s+/).filter((w) => w !== "");
  const { low, high } = parse_bpm(f.bpm);
  const min_rating = f.rating === "" || f.rating === "unrated" ? 0 : Number(f.rating);
  const like = f.like !== null && anchor !== undefined ? f.like : null;
  const has_words = words.length === 0 ? null : words_test(words);
  return (t) => {
    if (has_words !== null && !has_words(t)) return false;
    if (low !== null && (t.bpm === null || t.bpm < low)) return false;
    if (high !== null && (t.bpm === null || t.bpm > high)) return false;
    if (f.key !== "" && t.key !== f.key) return false;
    if (f.styles.length > 0 && !f.styles.every((s) => t.styles.includes(s))) return false;
    if (f.tag !== "" && !t.tags.includes(f.tag)) return false;
    if (f.status === "pending" && t.analyzed) return false;
    if (f.hideFlagged && t.flag !== null) return false;
    if (f.rating === "unrated" && t.rating !== null) return false;
    if (min_rating > 0 && (t.rating ?? 0) < min_rating) return false;
    if (like !== null && anchor !== undefined && t.id !== anchor.id) {
      if (like.mode !== "sound" && mix_compatibility(anchor, t, floor) === null) return false;
      if (like.mode !== "mix" && !(similar?.has(t.id) ?? false)) return false;
    }
    return true;
  };
}
