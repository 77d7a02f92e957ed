// The recording view's keys in the header: play or pause it, copy its tracklist, find its tracks,
// and its menu.
import { useMemo, type MouseEvent } from "react";
import type { Recording } from "../bridge/records";
import { ActionKey, CopyButton, useContextMenu } from "../controls";
import { long_recording, tracklist_text, type TracklistEntry } from "../shell";
import { recording_menu } from "./menu";
import * as ops from "./ops";
import "./recordings.css";

// The menu opens under the key, its right part over the key's right edge.
export const MORE_MENU_SHIFT = 190;
export const MORE_MENU_GAP = 6;

export interface RecordingKeysProps {
  recording: Recording;
  entries: readonly TracklistEntry[];
  // The player has this recording loaded.
  onDeck: boolean;
  playing: boolean;
  matching: boolean;
  env: ops.RecordingEnv;
}

export function RecordingKeys({ recording: r, entries, onDeck, playing, matching, env }: RecordingKeysProps) {
  const menu = useContextMenu();
  const text = useMemo(() => tracklist_text(entries, long_recording(r)), [entries, r]);

  const open_menu = (e: MouseEvent<HTMLButtonElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    menu.show(box.right - MORE_MENU_SHIFT, box.bottom + MORE_MENU_GAP, recording_menu(env, r, { matching, moves: false }));
  };

  return (
    <>
      {onDeck ? (
        <ActionKey
          icon={playing ? "pause" : "play"}
          label={playing ? "Pause" : "Play"}
          onClick={() => void env.toggle()}
        />
      ) : (
        <ActionKey icon="play" label="Play set" onClick={() => void ops.play_set(env, r)} />
      )}
      {entries.length > 0 && <CopyButton text={text} label="Copy tracklist" />}
      {entries.length === 0 && r.matchedAt === null && !matching && (
        <ActionKey icon="match" label="Find tracks" onClick={() => void env.find_tracks(r.path)} />
      )}
      <ActionKey icon="more" aria-label="More" title="More" className="rec-more" onClick={open_menu} />
      {menu.element}
    </>
  );
}
