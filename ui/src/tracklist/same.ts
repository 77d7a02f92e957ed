// Whether two records of a track show the same: a reload hands new objects for unchanged tracks,
// and a row renders again only when its own track changed.
import type { TrackInfo } from "../bridge/records";

export function same_track(a: TrackInfo, b: TrackInfo): boolean {
  if (a === b) return true;
  for (const key of Object.keys(a) as (keyof TrackInfo)[]) {
    const x = a[key];
    const y = b[key];
    if (Array.isArray(x) && Array.isArray(y)) {
      if (x.length !== y.length || x.some((v, i) => v !== y[i])) return false;
    } else if (x !== y) return false;
  }
  return true;
}
