// A long recorded set for benchmark runs (`?setEntries=N`): N entries three minutes apart, drawn in
// turn from the analysed tracks, matched already.
import type { Recording } from "../bridge/records";
import { RECORDINGS_DIR } from "./demo";
import type { Model } from "./model";

export const LONG_SET_NAME = "Set 2026-06-13 21.00";
export const LONG_SET_SPACING_S = 180;

export function add_long_set(m: Model, entries: number): void {
  const analysed = m.tracks.filter((t) => t.analyzed);
  if (entries <= 0 || analysed.length === 0) return;
  const duration = entries * LONG_SET_SPACING_S;
  const recording: Recording = {
    id: m.next_id("recording", m.recordings),
    path: `${RECORDINGS_DIR}/${LONG_SET_NAME}.wav`,
    name: LONG_SET_NAME,
    folderId: null,
    archived: false,
    duration,
    recordedAt: 1_781_377_200,
    matchedAt: 1_781_392_000,
    tracks: Array.from({ length: entries }, (_, i) => {
      const at = i * LONG_SET_SPACING_S;
      return {
        trackId: analysed[i % analysed.length]!.id,
        heardFrom: at + 4,
        leadsFrom: i === 0 ? null : at,
        heardUntil: at + LONG_SET_SPACING_S + 10,
        rate: 1,
        trackAt: 4,
      };
    }),
  };
  m.recordings.push(recording);
}
