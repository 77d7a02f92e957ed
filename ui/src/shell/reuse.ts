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
function reuse_list<T extends { id: number }>(previous: readonly T[], next: T[]): T[] {
  const byId = new Map<number, T>();
  for (const item of previous) byId.set(item.id, item);
  let all = previous.length === next.length;
  const out = next.map((item, i) => {
    const old = byId.get(item.id);
    if (old === undefined || !same_value(old, item)) {
      all = false;
      return item;
    }
    if (previous[i] !== old) all = false;
    return old;
  });
  return all ? (previous as T[]) : out;
}

export function reuse_library(previous: LibraryState, next: LibraryState): LibraryState {
  const tracks = reuse_list(previous.tracks, next.tracks);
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
