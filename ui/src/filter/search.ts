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

// The text the free words are looked for in, built once per track record.
const haystacks = new WeakMap<TrackInfo, string>();
function haystack(t: TrackInfo): string {
  let text = haystacks.get(t);
  if (text === undefined) {
    text = fold(
      [t.title, t.artist, t.genre ?? "", t.styles.join(" "), t.comment ?? "", t.notes ?? "", t.tags.join(" ")].join(" "),
    );
    haystacks.set(t, text);
  }
  return text;
}

// Builds the texts of the tracks that have none yet in slices while the page is idle, so that the
// first keystroke of a search does not build 50,000 of them. A slice takes what is left of the
// idle period, up to 12 ms (a keystroke meanwhile waits for the slice): with one 5 ms slice an
// idle period, 50,000 texts took seconds after start-up, and a search typed meanwhile built the
// rest in its keystroke. Returns the cancel.
export function prepare_search(tracks: readonly TrackInfo[]): () => void {
  const idle = typeof requestIdleCallback === "function";
  let at = 0;
  let handle: number | ReturnType<typeof setTimeout> | undefined;
  const slice = (deadline?: IdleDeadline) => {
    const until = performance.now() + Math.min(12, Math.max(5, deadline?.timeRemaining() ?? 0));
    while (at < tracks.length) {
      haystack(tracks[at++]!);
      if ((at & 255) === 0 && performance.now() > until) break;
    }
    if (at < tracks.length) next();
    else handle = undefined;
  };
  const next = () => {
    handle = idle ? requestIdleCallback(slice, { timeout: 2000 }) : setTimeout(() => slice(), 20);
  };
  next();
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
  return (t) => {
    if (words.length > 0) {
      // A plain loop: a closure per track was most of a keystroke's test of 50,000 tracks.
      const text = haystack(t);
      for (let i = 0; i < words.length; i++) if (!text.includes(words[i]!)) return false;
    }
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
