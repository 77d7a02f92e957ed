// The list filter: free words, the chips' fields, the status switches and the "like this one"
// anchor. The empty filter shows everything.

export type LikeMode = "sound" | "mix" | "both";

export interface Filter {
  q: string;
  bpm: string;
  key: string;
  styles: string[];
  tag: string;
  like: { mode: LikeMode; id: number } | null;
  status: "all" | "pending";
  hideFlagged: boolean;
  // "" for any, "1" to "5" for at least that many, or "unrated".
  rating: string;
}

export const EMPTY_FILTER: Filter = {
  q: "",
  bpm: "",
  key: "",
  styles: [],
  tag: "",
  like: null,
  status: "all",
  hideFlagged: false,
  rating: "",
};

export function filter_active(f: Filter): boolean {
  return (
    f.q !== "" ||
    f.bpm !== "" ||
    f.key !== "" ||
    f.styles.length > 0 ||
    f.tag !== "" ||
    f.like !== null ||
    f.status !== "all" ||
    f.hideFlagged ||
    f.rating !== ""
  );
}

// Scores of the tracks that sound like `anchor` (only those of 45 and more), as the shell holds
// them; null while they are not loaded.
export interface SimilarSet {
  anchor: number;
  scores: ReadonlyMap<number, number>;
}

export const SIMILAR_LIMIT = 60;
export const SIMILAR_FLOOR = 45;

// The set serves only while its anchor is the like anchor.
export function similar_for(f: Filter, similar: SimilarSet | null): ReadonlyMap<number, number> | null {
  if (f.like === null || similar === null || similar.anchor !== f.like.id) return null;
  return similar.scores;
}
