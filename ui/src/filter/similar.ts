// Loads the "sounds like" scores of the like anchor while the like filter asks for them, keeping
// those of 45 and more. An answer for an anchor that is no longer the like anchor is dropped.
import { useEffect } from "react";
import { similar_tracks } from "../bridge/commands";
import { SIMILAR_FLOOR, SIMILAR_LIMIT, type Filter, type SimilarSet } from "./filter";

export function useSimilarScores(
  like: Filter["like"],
  similar: SimilarSet | null,
  set_similar: (s: SimilarSet) => void,
): void {
  const wanted = like !== null && like.mode !== "mix" ? like.id : null;
  const have = similar?.anchor ?? null;
  useEffect(() => {
    if (wanted === null || have === wanted) return;
    let live = true;
    similar_tracks(wanted, SIMILAR_LIMIT).then(
      (found) => {
        if (!live) return;
        const scores = new Map(found.filter((s) => s.score >= SIMILAR_FLOOR).map((s) => [s.id, s.score]));
        set_similar({ anchor: wanted, scores });
      },
      () => {
        // No scores: "Sounds like" keeps showing the anchor alone.
      },
    );
    return () => {
      live = false;
    };
  }, [wanted, have, set_similar]);
}
