// The list panel in the page: the page state read through usePage, the rows built by this
// folder's builder, the list's handle given to the page.
import { memo, useMemo } from "react";
import type { Crate, TrackInfo } from "../bridge/records";
import { similar_for } from "../filter/filter";
import { current_entry, folder_note, usePage, usePosition, type RowBuilder } from "../shell";
import { ListPanel, type PanelActions } from "./ListPanel";
import { build_rows } from "./rows";

// One empty list for unset preferences: a new one at each render would give the list new columns,
// and every row would draw again at every change of the page.
const NO_COLUMNS: readonly string[] = [];

// The rows of the open view, as the page keeps them.
export const page_rows: RowBuilder = (s, d) =>
  build_rows(
    {
      library: s.library,
      byId: d.lib.byId,
      present: d.lib.present,
      inbox: d.lib.inbox,
      flagged: d.lib.flagged,
      recordings: s.recordings,
      floor: d.lib.floor,
    },
    { view: s.view, filter: s.filter, sort: s.sort, similar: similar_for(s.filter, s.similar) },
  );

export function TrackListPanel() {
  const { state } = usePage();
  const deck_view = state.view.kind === "recording" && state.view.id === state.player.recordingId;
  return deck_view ? <WithPosition /> : <Panel current={-1} />;
}

// In the view of the recording on deck the deck row follows the playing position: the list draws
// again when the current entry changes, not on every position tick.
function WithPosition() {
  const { derived } = usePage();
  return <Panel current={current_entry(derived.deck.entries, usePosition())} />;
}

const Panel = memo(function Panel({ current }: { current: number }) {
  const { state, derived, rows, page } = usePage();
  const on = useMemo<PanelActions>(
    () => ({
      filter: (f) => page.set_filter(f),
      sort: (s) => page.set_sort(s),
      select: (id) => page.select(id),
      hidden_cols: (hiddenCols) => page.set_prefs({ hiddenCols }),
      play_track: (t: TrackInfo) => void page.play_track(t),
      seek_in_recording: (t) => {
        const v = page.state.view;
        if (v.kind === "recording") void page.seek_in_recording(v.id, t);
      },
      rate: (t, rating) => void page.set_rating(t, rating),
      set_cleared: (t, cleared) => void page.set_cleared([t.id], cleared),
      set_flag: (t, reason) => void page.set_flag(t, reason),
      set_member: (t: TrackInfo, crate: Crate, member: boolean) => void page.set_member(t, crate.id, member),
      register: (handle) => page.register_list(handle),
    }),
    [page],
  );
  return (
    <ListPanel
      rows={rows}
      library={state.library}
      lists={derived.lib}
      view={state.view}
      filter={state.filter}
      sort={state.sort}
      selected={state.selected}
      player={state.player}
      current={current}
      recordings={state.recordings}
      matching={state.matching}
      placement={derived.view.placement}
      hiddenCols={state.prefs.hiddenCols ?? NO_COLUMNS}
      target={derived.target}
      deckTrack={derived.deck.track}
      folderNote={folder_note(state.status, state.library.root)}
      on={on}
    />
  );
});
