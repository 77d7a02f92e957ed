/*
 * The page's shared state and operations, for every part of the page.
 *
 *   const { state, derived, rows, trackRows, page } = usePage();
 *
 * state (PageState, state.ts): library, loaded, view, selected, sort, analysing, scanning,
 *   details (id -> TrackDetail), hires (id -> DetailWaveform), filter, similar, prefs,
 *   recordings, recordingFolders, matching (path -> 0..1), player (last status; its position
 *   is stale, see usePosition), zoom, sheets {settings, record, export}, picker, newCrate (bumped by
 *   Ctrl+N: the sidebar starts naming a new top-level crate), undoCleared.
 * derived (Derived, derive.ts), recomputed only when their inputs change:
 *   derived.lib: byId, present, inbox, flagged, crateLabels, floor, energy, customTags, styles;
 *   derived.view: crate, savedSet, recording, entries (its tracklist), clips, timelineCrate,
 *     placement, timelineShown, total;
 *   derived.deck: track (player's, else selected), loaded, recording, entries;
 *   derived.target: the A-target crate or null.
 * rows / trackRows: the list's rows (headings and tracks) and its track rows, in list order.
 * page (PageController, controller.ts), the operations:
 *   reload(), act(promise, reload = true) (a change: error toast on rejection, then reload),
 *   play_track(track, start?), jump(id), press_cue(track, slot, "press"|"move"|"delete"),
 *   step(+1|-1), back(), seek(s), toggle(), select(id), move_selection(+1|-1), set_view(view),
 *   set_sort(sort), set_filter(filter | f => filter), set_prefs(patch), set_zoom(z), zoom_by(f),
 *   toast(text, error?) (the shared toast), open_sheet("settings"|"record"),
 *   open_export(choice?), close_sheet(name), export_choice(), open_picker(trackId, anchorId?),
 *   close_picker(), toggle_sidebar(), new_crate(), clear_played(), undo_cleared(),
 *   delete_crate(id), delete_saved_set(id), trash_recording(id) (each returns to all tracks
 *   when it was open), find_tracks(path) (a match with its progress at 0 at once),
 *   seek_in_recording(id, t) (loads and plays it there, or seeks the one on deck and plays),
 *   set_member(track, crateId, member) (only when it differs),
 *   set_clips(clips) (the open crate's timeline or saved set's clips), choose_folder(),
 *   load_recordings(), register_list({scroll_to(row, align)}) -> unregister,
 *   scroll_to_row(row, align).
 *
 * usePosition(): the shown position, advanced every 50 ms while playing. Only the console and
 * playheads should use it: a component that does renders 20 times a second.
 * useRecorder(): the recorder's last status (none before the first), about four a second during a
 * take; page.recorder.get() reads it outside rendering.
 *
 * The track list supplies the row builder (`build_rows` in frame/slots.tsx, a RowBuilder:
 * (state, derived) => ListRow[]), called again only when the library, the view, the filter, the
 * sort, the similar set or the match progress changed; and it registers its scroller, through
 * which rows are scrolled to by index, never looked up in the document.
 */
import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from "react";
import { follow_theme } from "../theme/theme";
import { PREF_DEFAULTS } from "../prefs/prefs";
import { PageController, type Snapshot } from "./controller";
import { guard_drops } from "./drops";
import type { RowBuilder } from "./rows";
import type { RecorderStatus } from "../bridge/records";

export interface PageApi extends Snapshot {
  page: PageController;
}

const PageContext = createContext<PageController | null>(null);

export function PageProvider(props: {
  children: ReactNode;
  rows?: RowBuilder;
  // A controller made by the caller (tests); otherwise one is made and started here.
  controller?: PageController;
}) {
  const { rows, controller: given } = props;
  const page = useMemo(() => given ?? new PageController({ build_rows: rows }), [given, rows]);
  useEffect(() => {
    if (given !== undefined) return;
    const stop = page.start();
    window.addEventListener("keydown", page.on_key);
    window.addEventListener("keydown", page.on_global_key);
    const unguard = guard_drops();
    return () => {
      unguard();
      window.removeEventListener("keydown", page.on_key);
      window.removeEventListener("keydown", page.on_global_key);
      stop();
    };
  }, [page, given]);
  const theme = useSyncExternalStore(page.store.subscribe, () => page.state.prefs.theme);
  useEffect(() => follow_theme(theme ?? PREF_DEFAULTS.theme), [theme]);
  return <PageContext.Provider value={page}>{props.children}</PageContext.Provider>;
}

export function usePageController(): PageController {
  const page = useContext(PageContext);
  if (page === null) throw new Error("usePage outside PageProvider");
  return page;
}

export function usePage(): PageApi {
  const page = usePageController();
  const snap = useSyncExternalStore(page.store.subscribe, page.store.get);
  return useMemo(() => ({ ...snap, page }), [snap, page]);
}

// One value of the page, rendering again only when it changes (by identity).
export function usePageValue<T>(pick: (s: Snapshot) => T): T {
  const page = usePageController();
  return useSyncExternalStore(page.store.subscribe, () => pick(page.store.get()));
}

export function usePosition(): number {
  const page = usePageController();
  return useSyncExternalStore(page.position.subscribe, page.position.get);
}

export function useRecorder(): RecorderStatus | null {
  const page = usePageController();
  return useSyncExternalStore(page.recorder.subscribe, page.recorder.get);
}
