// The timeline panel in the page: the open crate's timeline or saved set's clips, its crate's
// tracks as the pool, the page's caches, selection and player, and the page's operations.
import { useCallback, useMemo, useState } from "react";
import { track_detail } from "../bridge/commands";
import type { TimelineClip, TrackInfo } from "../bridge/records";
import { ContextMenu, type MenuItem } from "../controls";
import { crate_members, usePage, usePosition } from "../shell";
import { play_from_timeline, save_crate_as_set, useShownClips } from "./edits";
import { TimelinePanel } from "./TimelinePanel";

const NO_CLIPS: TimelineClip[] = [];

export function TimelineRegion() {
  const { state, derived, rows, page } = usePage();
  const position = usePosition();
  const { crate, savedSet, timelineCrate } = derived.view;
  const stored = derived.view.clips ?? NO_CLIPS;
  const { byId, energy, floor } = derived.lib;

  const commit = useCallback((clips: TimelineClip[]) => page.set_clips(clips), [page]);
  const { clips, change } = useShownClips(stored, commit);

  const pool = useMemo(
    () =>
      timelineCrate === null
        ? []
        : crate_members(timelineCrate).flatMap((id) => {
            const t = byId.get(id);
            return t === undefined ? [] : [t];
          }),
    [timelineCrate, byId],
  );
  const crateSize = crate !== null ? crate_members(crate).length : (savedSet?.clips.length ?? 0);

  // A detail asked for by the timeline goes into the page's cache like the deck's.
  const requestDetail = useCallback(
    (id: number) => {
      track_detail(id).then(
        (d) => page.update((s) => ({ ...s, details: new Map(s.details).set(id, d) })),
        () => {},
      );
    },
    [page],
  );

  // Selecting from the timeline brings the track's row into view, by its index in the list.
  const select = useCallback(
    (id: number) => {
      page.select(id);
      const row = rows.findIndex((r) => r.kind === "track" && r.track.id === id);
      if (row >= 0) page.scroll_to_row(row, "nearest");
    },
    [page, rows],
  );

  const { trackId, playing } = state.player;
  const play = useCallback(
    (track: TrackInfo, t: number) =>
      play_from_timeline(track, t, { trackId, playing }, select, (text, error) => page.toast(text, error)),
    [trackId, playing, select, page],
  );

  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const clipMenu = useCallback(
    (x: number, y: number, _track: TrackInfo, items: MenuItem[]) => setMenu({ x, y, items }),
    [],
  );
  const toast = useCallback((text: string, error?: boolean) => page.toast(text, error), [page]);

  return (
    <>
      <TimelinePanel
        clips={clips}
        crateSize={crateSize}
        pool={pool}
        tracks={byId}
        energy={energy}
        floor={floor}
        details={state.details}
        requestDetail={requestDetail}
        selected={state.selected}
        playerTrackId={trackId}
        position={position}
        canSave={crate !== null}
        onSelect={select}
        onPlay={play}
        onChange={change}
        onSave={() => {
          if (crate !== null) void save_crate_as_set(crate, state.library.savedSets, () => page.reload(), toast);
        }}
        onClose={() => page.set_prefs({ timeline: false })}
        onClipMenu={clipMenu}
      />
      {menu !== null && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
    </>
  );
}
