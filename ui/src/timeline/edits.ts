// Sending timeline edits: the new clips show at once, the whole list goes to the back end, and the
// reload that follows shows what was stored (the old clips when the back end refused).
import { useCallback, useEffect, useState } from "react";
import {
  player_load,
  player_seek,
  player_toggle,
  save_set,
  set_saved_set_clips,
  set_timeline,
} from "../bridge/commands";
import type { Crate, SavedSet, TimelineClip, TrackInfo } from "../bridge/records";
import { save_name } from "./timelinegeom";

export type ClipOwner = { kind: "crate"; id: number } | { kind: "saved"; id: number };

export type Toast = (text: string, error?: boolean) => void;

export function send_clips(owner: ClipOwner, clips: TimelineClip[]): Promise<null> {
  return owner.kind === "crate" ? set_timeline(owner.id, clips) : set_saved_set_clips(owner.id, clips);
}

// A change as the page makes every change: sent, its refusal shown in an error toast, then the
// library reloaded.
export async function commit_clips(
  owner: ClipOwner,
  clips: TimelineClip[],
  reload: () => Promise<unknown>,
  toast: Toast,
): Promise<void> {
  try {
    await send_clips(owner, clips);
  } catch (reason) {
    toast(String(reason), true);
  }
  await reload().catch(() => {});
}

// The clips shown: a change's clips from the moment it is made until the library that follows
// it arrives (or the commit ends), else the stored ones.
export function useShownClips(
  stored: readonly TimelineClip[],
  commit: (clips: TimelineClip[]) => Promise<unknown>,
): { clips: readonly TimelineClip[]; change: (clips: TimelineClip[]) => void } {
  const [pending, setPending] = useState<TimelineClip[] | null>(null);
  useEffect(() => setPending(null), [stored]);
  const change = useCallback(
    (clips: TimelineClip[]) => {
      setPending(clips);
      commit(clips)
        .catch(() => {})
        .finally(() => setPending((shown) => (shown === clips ? null : shown)));
    },
    [commit],
  );
  return { clips: pending ?? stored, change };
}

// Saves the crate's timeline as a set named after the crate and today's date.
export async function save_crate_as_set(
  crate: Crate,
  sets: readonly SavedSet[],
  reload: () => Promise<unknown>,
  toast: Toast,
  today = new Date(),
): Promise<void> {
  const name = save_name(
    crate.name,
    sets.map((s) => s.name),
    today,
  );
  try {
    await save_set(name, crate.id, crate.timeline);
  } catch (reason) {
    toast(String(reason), true);
    return;
  }
  await reload().catch(() => {});
  toast(`Saved as ${name}`);
}

// Plays a track from the timeline at t: loads it when another is loaded, else seeks there and
// starts it when paused.
export function play_from_timeline(
  track: TrackInfo,
  t: number,
  player: { trackId: number | null; playing: boolean },
  select: (id: number) => void,
  toast: Toast,
): void {
  select(track.id);
  const fail = (reason: unknown) => toast(String(reason), true);
  if (player.trackId !== track.id) {
    player_load(track.id, t, true).catch(fail);
    return;
  }
  player_seek(t)
    .then(() => (player.playing ? null : player_toggle()))
    .catch(fail);
}
