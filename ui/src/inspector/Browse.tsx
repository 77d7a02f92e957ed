// The browse panel: tracks that sound like the inspected one, or mix with it.
import { memo, useEffect, useMemo, useState } from "react";
import { similar_tracks } from "../bridge/commands";
import type { Similar, TrackInfo } from "../bridge/records";
import { key_colour } from "../mix/mix";
import { BROWSE_ROWS, artist_text, bpm_text, mixes_with, ratio_mark, sounds_like, UNKNOWN, type BrowseRow, type TempoIndex } from "./texts";

export type BrowseTab = "sound" | "mix";

export interface BrowseProps {
  track: TrackInfo;
  // The tempo index, made on the first call.
  tempo: () => TempoIndex;
  presentById: ReadonlyMap<number, TrackInfo>;
  floor: number;
  tab: BrowseTab;
  onTab: (tab: BrowseTab) => void;
  onJump: (id: number) => void;
  // The embedding models could not be had: a track never listened to stays so until they are.
  modelsMissing?: boolean;
}

// What the empty list says.
export function browse_empty_text(tab: BrowseTab, track: TrackInfo, modelsMissing: boolean): string {
  if (tab === "mix") return "NO MATCHES";
  return modelsMissing && track.bright === null ? "NEEDS THE MODELS · SEE SETTINGS" : "NOT LISTENED TO YET";
}

export const Browse = memo(function Browse({
  track,
  tempo,
  presentById,
  floor,
  tab,
  onTab,
  onJump,
  modelsMissing = false,
}: BrowseProps) {
  const [similar, set_similar] = useState<{ id: number; list: Similar[] } | null>(null);
  useEffect(() => {
    if (tab !== "sound") return;
    let live = true;
    similar_tracks(track.id, BROWSE_ROWS).then(
      (list) => live && set_similar({ id: track.id, list }),
      () => live && set_similar({ id: track.id, list: [] }),
    );
    return () => {
      live = false;
    };
  }, [track.id, tab]);

  const rows = useMemo<BrowseRow[]>(() => {
    if (tab === "mix") return mixes_with(track, tempo(), floor);
    if (similar === null || similar.id !== track.id) return [];
    return sounds_like(track, similar.list, presentById, floor);
  }, [tab, track, tempo, presentById, floor, similar]);

  const label = tab === "sound" ? "Sounds like" : "Mixes with";
  return (
    <div className={rows.length > 3 ? "ins-browse long" : "ins-browse"}>
      <div className="ins-tabs" role="tablist">
        {(["sound", "mix"] as const).map((t) => (
          <button key={t} type="button" role="tab" aria-selected={tab === t} className={tab === t ? "ins-tab on" : "ins-tab"} onClick={() => onTab(t)}>
            {t === "sound" ? "SOUNDS LIKE" : "MIXES WITH"}
          </button>
        ))}
      </div>
      <ul className="ins-browse-list" aria-label={label}>
        {rows.length === 0 && (
          <li className="ins-browse-empty">{browse_empty_text(tab, track, modelsMissing)}</li>
        )}
        {rows.map((row) => {
          const mark = ratio_mark(row.compat);
          const unclear = row.compat !== null && row.compat.keyDistance === null;
          return (
            <li key={row.track.id}>
              <button type="button" className="ins-browse-row" onClick={() => onJump(row.track.id)}>
                <span className="ins-browse-names">
                  <span className="ins-browse-title">{row.track.title.toUpperCase()}</span>
                  <span className="ins-browse-artist">{artist_text(row.track.artist)}</span>
                </span>
                {tab === "sound" && (
                  <span className="ins-browse-score" title="How alike they sound, 0–100">
                    {row.score === null ? "" : Math.round(row.score)}
                  </span>
                )}
                <span className="ins-browse-bpm">
                  {bpm_text(row.track.bpm)}
                  {mark !== null && <sup title={mark.title}>{mark.text}</sup>}
                </span>
                <span
                  className={unclear ? "ins-browse-key unclear" : "ins-browse-key"}
                  style={row.track.key === null ? undefined : { color: key_colour(row.track.key) }}
                  title={unclear ? "Key unclear on one of the two" : undefined}
                >
                  {row.track.key ?? UNKNOWN}
                  {unclear && "?"}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
});
