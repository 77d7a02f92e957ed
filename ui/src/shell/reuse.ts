// A library read again is mostly what it was: the parts that did not change are given back as
// the objects the page already holds, so that everything keyed on them (the derived sets, the
// rows, the memoised row components) sees no change. A read with nothing changed gives back
// the previous library itself.
import type { LibraryState } from "../bridge/records";

// Equal JSON values: the answers hold only null, booleans, numbers, text, arrays and objects
// whose keys come in a fixed order.
export function same_value(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!same_value(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (const k of ka) {
    if (!same_value((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

// `next`'s items, each replaced by the item of `previous` with its id when equal; `previous`
// itself when every item is and in the same order.
function reuse_list<T extends { id: number }>(previous: readonly T[], next: T[], same: (a: T, b: T) => boolean = same_value): T[] {
  // Mostly the items come in the same places; the map is made only for one that moved.
  let byId: Map<number, T> | null = null;
  const find = (id: number) => {
    if (byId === null) {
      byId = new Map();
      for (const item of previous) byId.set(item.id, item);
    }
    return byId.get(id);
  };
  let all = previous.length === next.length;
  const out = new Array<T>(next.length);
  for (let i = 0; i < next.length; i++) {
    const item = next[i]!;
    const here = previous[i];
    const old = here !== undefined && here.id === item.id ? here : find(item.id);
    if (old === undefined || !same(old, item)) {
      all = false;
      out[i] = item;
    } else {
      if (old !== here) all = false;
      out[i] = old;
    }
  }
  return all ? (previous as T[]) : out;
}

// Equal records of one kind (every field a value or a list of values), compared over the keys of
// `sample` read once: at 50,000 tracks, reading each record's keys again took most of the time.
function same_fields<T extends object>(sample: T | undefined): (a: T, b: T) => boolean {
  const keys = sample === undefined ? [] : (Object.keys(sample) as (keyof T)[]);
  return (a, b) => {
    // The window's bridge hands back the held track itself where it did not change.
    if (a === b) return true;
    for (const k of keys) {
      const x = a[k];
      const y = b[k];
      if (x === y) continue;
      if (!Array.isArray(x) || !Array.isArray(y) || x.length !== y.length) return false;
      for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
    }
    return true;
  };
}

export function reuse_library(previous: LibraryState, next: LibraryState): LibraryState {
  const tracks = reuse_list(previous.tracks, next.tracks, same_fields(next.tracks[0]));
  const crates = reuse_list(previous.crates, next.crates);
  const folders = reuse_list(previous.folders, next.folders);
  const savedSets = reuse_list(previous.savedSets, next.savedSets);
  if (
    previous.root === next.root &&
    tracks === previous.tracks &&
    crates === previous.crates &&
    folders === previous.folders &&
    savedSets === previous.savedSets
  ) {
    return previous;
  }
  return { ...next, tracks, crates, folders, savedSets };
}
