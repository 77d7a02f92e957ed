// The list filter lives in the page state; the bar and the predicate read it from there.
export { EMPTY_FILTER, filter_active, type Filter, type LikeMode, type Similar } from "../shell/state";
import type { Filter, Similar } from "../shell/state";

// The "sounds like" scores, while they belong to the like anchor; null otherwise.
export function similar_for(f: Filter, similar: Similar | null): ReadonlyMap<number, number> | null {
  if (f.like === null || similar === null || similar.anchor !== f.like.id) return null;
  return similar.scores;
}
