// The list panel: the filter bar over the track list, with everything the two read off the page
// (rows, deck row, time column, empty text) worked out here from plain inputs, and the catalogue
// changes they make sent and followed by a reload.
import { useCallback, useEffect, useMemo } from "react";
import type { Crate, LibraryState, PlayerStatus, Recording, TrackInfo } from "../bridge/records";
import { FilterBar } from "../filter/FilterBar";
import { EMPTY_FILTER, type Filter } from "../filter/filter";
import { prepare_search } from "../filter/search";
import { clock, set_time } from "../format";
import type { Placement } from "../mix/mix";
import { HIDEABLE } from "./columns";
import type { ListHandle } from "./handle";
import { tracklist } from "../shell/recording";
import { DEFAULT_SORT, build_rows, type ListRow, type RowSource, type Sort, type TrackRow, type View } from "./rows";
import { TrackList, type ListCommands } from "./TrackList";

export interface LibraryLists {
  byId: ReadonlyMap<number, TrackInfo>;
  present: TrackInfo[];
  inbox: TrackInfo[];
  flagged: TrackInfo[];
  floor: number;
  styles: string[];
  customTags: string[];
}

export interface PanelProps {
  // The rows of the open view, as the page built them.
  rows: ListRow[];
  library: LibraryState;
  lists: LibraryLists;
  view: View;
  filter: Filter;
  sort: Sort;
  selected: number | null;
  player: PlayerStatus;
  // The current entry of the recording on deck when its view is open, else -1.
  current: number;
  recordings: Recording[];
  matching: ReadonlyMap<string, number>;
  // The open crate's or saved set's placement, null elsewhere.
  placement: Placement | null;
  hiddenCols: readonly string[];
  target: Crate | null;
  // The deck track (the player's, else the selected one): the like key's anchor without a filter.
  deckTrack: TrackInfo | null;
  // Why the music folder could not be scanned, when it could not: an empty list says that instead.
  folderNote?: string | null;
  on: PanelActions;
}

export interface PanelActions {
  filter(f: Filter): void;
  sort(s: Sort): void;
  select(id: number): void;
  hidden_cols(hidden: string[]): void;
  play_track(track: TrackInfo): void;
  seek_in_recording(t: number): void;
  // The row's edits: shown at once, then confirmed by reading the library again; a refusal
  // shows the back end's text and takes the edit back.
  rate(track: TrackInfo, rating: number | null): void;
  set_cleared(track: TrackInfo, cleared: boolean): void;
  set_flag(track: TrackInfo, reason: string | null): void;
  // Changes a membership when it differs, then reads the library again.
  set_member(track: TrackInfo, crate: Crate, member: boolean): void;
  register(handle: ListHandle): () => void;
}

export function empty_text(
  view: View,
  recording: Recording | null,
  matching: ReadonlyMap<string, number>,
  folder_note: string | null = null,
): string {
  if (folder_note !== null && view.kind !== "recording") return folder_note;
  if (view.kind === "inbox") return "All caught up.";
  if (view.kind === "recording") {
    if (recording !== null && matching.has(recording.path)) return "Listening for your tracks…";
    if (recording?.matchedAt != null) return "No library tracks found in this one.";
    return "No tracklist yet.";
  }
  return "Nothing here yet.";
}

export function ListPanel(p: PanelProps) {
  const { lists, view, filter, sort, on } = p;
  const recording = view.kind === "recording" ? (p.recordings.find((r) => r.id === view.id) ?? null) : null;
  const rows = p.rows;
  useEffect(() => prepare_search(lists.present), [lists.present]);
  // The view's rows without the filter, asked only to tell whether "Hide flagged" has work.
  const src: RowSource = useMemo(
    () => ({
      library: p.library,
      byId: lists.byId,
      present: lists.present,
      inbox: lists.inbox,
      flagged: lists.flagged,
      recordings: p.recordings,
      floor: lists.floor,
    }),
    [p.library, lists, p.recordings],
  );
  const unfiltered = useMemo(
    () => (filter.hideFlagged ? build_rows(src, { view, filter: EMPTY_FILTER, sort: DEFAULT_SORT, similar: null }) : rows),
    [src, view, filter.hideFlagged, rows],
  );

  // The deck row: the current entry in the deck recording's own view, else the player's track.
  const deck = useMemo(() => {
    if (recording !== null && p.player.recordingId === recording.id) {
      const entries = tracklist(recording, lists.byId);
      const entry = entries[p.current];
      if (entry === undefined) return null;
      return { trackId: entry.track.id, time: entry.time };
    }
    return p.player.trackId === null ? null : { trackId: p.player.trackId, time: null };
  }, [recording, p.player.recordingId, p.player.trackId, p.current, lists.byId]);

  const starts = useMemo(() => {
    const at = new Map<number, number>();
    for (const c of p.placement?.clips ?? []) if (!at.has(c.track.id)) at.set(c.track.id, c.start);
    return at;
  }, [p.placement]);
  const placed = starts.size > 0;
  const time_heading = view.kind === "recording" ? "TIME" : placed ? "AT" : null;
  const long = (recording?.duration ?? 0) >= 3600;
  const time_text = useCallback(
    (row: TrackRow) => {
      if (view.kind === "recording") return row.time == null ? "" : set_time(row.time, long);
      const start = starts.get(row.track.id);
      return start === undefined ? "" : clock(start);
    },
    [view.kind, long, starts],
  );
  const heard = useCallback(
    (t: TrackInfo) => (view.kind === "inbox" && t.played) || (placed && !starts.has(t.id)),
    [view.kind, placed, starts],
  );

  const commands = useMemo<ListCommands>(
    () => ({
      select: on.select,
      activate: (row) => {
        if (view.kind === "recording" && row.time != null && p.player.recordingId === view.id) on.seek_in_recording(row.time);
        else on.play_track(row.track);
      },
      rate: on.rate,
      set_member: on.set_member,
      set_cleared: on.set_cleared,
      set_flag: on.set_flag,
    }),
    [on, view, p.player.recordingId],
  );

  const crates = useMemo(() => p.library.crates.filter((c) => !c.archived), [p.library.crates]);
  const bag = p.target !== null && !(view.kind === "crate" && view.id === p.target.id) ? p.target : null;
  const anchor = (filter.like === null ? null : (lists.byId.get(filter.like.id) ?? null)) ?? (filter.like === null ? p.deckTrack : null);
  const view_flagged = useMemo(() => unfiltered.some((r) => r.kind === "track" && r.track.flag !== null), [unfiltered]);
  const unanalysed = useMemo(() => lists.present.some((t) => !t.analyzed), [lists.present]);

  return (
    <section className="trk-panel" aria-label="Tracks">
      <FilterBar
        filter={filter}
        onFilter={on.filter}
        flaggedView={view.kind === "flagged"}
        lists={lists}
        hasUnanalysed={unanalysed}
        viewHasFlagged={view_flagged}
        anchor={anchor}
        anchorPlaying={anchor !== null && p.player.trackId === anchor.id && p.player.playing}
        columns={HIDEABLE}
        hiddenCols={p.hiddenCols}
        onHiddenCols={on.hidden_cols}
      />
      <TrackList
        rows={rows}
        sort={sort}
        onSort={on.sort}
        hiddenCols={p.hiddenCols}
        timeHeading={time_heading}
        timeText={time_text}
        selected={p.selected}
        deck={deck}
        playing={p.player.playing}
        heard={heard}
        bagCrate={bag}
        crates={crates}
        emptyText={empty_text(view, recording, p.matching, p.folderNote ?? null)}
        register={on.register}
        commands={commands}
      />
    </section>
  );
}

