// The page's state and everything that changes it: the back end's events, the operations the
// parts of the page share, the rules that run whenever their inputs change, and the keyboard.
// One instance per page; React reads it through PageProvider / usePage.
import * as api from "../bridge/commands";
import { hold, on_library, on_media, on_player, on_recorder, on_recordings } from "../bridge/events";
import type {
  LibraryEvent,
  LibraryState,
  PlayerStatus,
  RecorderStatus,
  RecordingsEvent,
  TimelineClip,
  TrackDetail,
  TrackInfo,
} from "../bridge/records";
import { show } from "../controls/toast";
import { count } from "../format";
import { write_prefs, type Prefs } from "../prefs/prefs";
import { DerivedCache, crate_members, type Derived } from "./derive";
import { event_press, global_command, page_command, sheet_open, type KeyCommand } from "./keyboard";
import {
  advance_point,
  arrow_seek,
  back_action,
  crossed,
  first_cue,
  row_of,
  step_target,
  type StepTarget,
} from "./navigation";
import { current_entry, tracklist } from "./recording";
import { reuse_library } from "./reuse";
import { plain_rows, same_rows, type RowBuilder } from "./rows";
import {
  DEFAULT_SORT,
  EMPTY_FILTER,
  ZOOM_MAX,
  ZOOM_MIN,
  initial_state,
  same_view,
  type ExportChoice,
  type Filter,
  type ListRow,
  type PageState,
  type Sort,
  type TrackRow,
  type View,
} from "./state";
import { Store } from "./store";

export interface Snapshot {
  state: PageState;
  derived: Derived;
  // The list's rows, headings included, and its track rows alone, both in list order.
  rows: ListRow[];
  trackRows: TrackRow[];
}

// What the track list gives the page so rows can be scrolled to by index, whether or not they
// are drawn at the moment.
export interface ListHandle {
  scroll_to(row: number, align: "nearest" | "center"): void;
}

export interface PageOptions {
  build_rows?: RowBuilder;
  // Milliseconds, for the shown position; the clock the tests can fake.
  now?: () => number;
}

export type CueAction = "press" | "move" | "delete";

const TICK_MS = 50;
// A read of the library that took this long or more (a large library, in the window: the answer's
// text crossing to the page and parsed there is most of it) is followed by one prompted by a
// "changed" notice only after READ_PACE times as long again: during a long analysis the notices
// come every 1.5 s, and reading at their pace kept the page busy most of the time.
const PACE_FROM_MS = 200;
const READ_PACE = 3;
const ANALYSING_MS = 1000;
const SIMILAR_LIMIT = 60;
const SIMILAR_FLOOR = 45;

export class PageController {
  readonly store: Store<Snapshot>;
  // The shown position, advanced every 50 ms while playing. Kept apart from the state so that
  // the list does not render again on every tick.
  readonly position = new Store<number>(0);
  // The recorder's last status. Apart from the state too: a take sends about four a second, and
  // only the record key and sheet show it.
  readonly recorder = new Store<RecorderStatus | null>(null);

  private readonly cache = new DerivedCache();
  private readonly build_rows: RowBuilder;
  private readonly now: () => number;
  private rowsIn: unknown[] = [];
  private list: ListHandle | null = null;
  private pendingScroll: { id: number; align: "nearest" | "center" } | null = null;
  private anchor = { position: 0, at: 0 };
  private ticker: ReturnType<typeof setInterval> | undefined;
  private stops: (() => void)[] = [];
  // Work in flight, once per track id (the rules run on every change, the answers come later).
  private marking = new Set<number>();
  private fetchingDetail = new Set<number>();
  private fetchingHires = new Set<number>();
  private failedDetail = new Set<number>();
  private failedHires = new Set<number>();
  private detailsGen = 0;
  private fetchingSimilar: number | null = null;
  private lastEnded: number | null = null;
  private advancedFor: number | null = null;
  private reloading: Promise<void> | null = null;
  private reloadAgain: Promise<void> | null = null;
  private readsSent = 0;
  // When the last read of the library ended and how long it took; a notice heard during a read;
  // the timer of a paced read.
  private lastRead = { ended: 0, took: 0 };
  private noticed = false;
  // A "changed" notice came since the details were last emptied.
  private detailsStale = false;
  // When a run's progress was last shown, and the showing of a later one, put off.
  private analysingShown = 0;
  private analysingLater: ReturnType<typeof setTimeout> | undefined;
  private paced: ReturnType<typeof setTimeout> | undefined;
  // The last library the back end answered, and the edits shown on top of it (see edit).
  private answered: LibraryState;
  private overlays: Overlay[] = [];
  private statusSeq = 0;

  constructor(options: PageOptions = {}, state: PageState = initial_state()) {
    this.build_rows = options.build_rows ?? plain_rows;
    this.now = options.now ?? (() => Date.now());
    this.store = new Store(this.snapshot_of(state, null));
    this.answered = state.library;
  }

  get state(): PageState {
    return this.store.get().state;
  }

  get derived(): Derived {
    return this.store.get().derived;
  }

  // ---- state changes -------------------------------------------------------------------------

  private rows_of(s: PageState, d: Derived, prev: Snapshot | null): [ListRow[], TrackRow[]] {
    const input = [d.lib, d.view, s.view, s.filter, s.sort, s.similar, s.matching];
    if (prev !== null && input.every((v, i) => Object.is(v, this.rowsIn[i]))) {
      return [prev.rows, prev.trackRows];
    }
    this.rowsIn = input;
    const rows = this.build_rows(s, d);
    // A change that leaves the rows as they were (the recordings' list arriving, a reload with
    // the same tracks) keeps the rows the list holds: nothing it made from them is made again.
    if (prev !== null && same_rows(rows, prev.rows)) return [prev.rows, prev.trackRows];
    // Most views have no headings: their rows are the track rows, not copied at each keystroke.
    const plain = rows.every((r) => r.kind === "track");
    return [rows, plain ? (rows as TrackRow[]) : rows.filter((r): r is TrackRow => r.kind === "track")];
  }

  // Selection follows the list: outside the chat, a selection that is not among the track rows
  // moves to the first one (or none). Done inside the same change, so nothing sees the gap.
  private snapshot_of(s: PageState, prev: Snapshot | null): Snapshot {
    let derived = this.cache.get(s);
    const [rows, trackRows] = this.rows_of(s, derived, prev);
    if (s.view.kind !== "claude" && (s.selected === null || row_of(trackRows, s.selected) < 0)) {
      const first = trackRows[0]?.track.id ?? null;
      if (first !== s.selected) {
        s = { ...s, selected: first };
        derived = this.cache.get(s);
      }
    }
    return { state: s, derived, rows, trackRows };
  }

  // Replaces the state with what `change` makes of it, then runs the rules.
  update(change: (s: PageState) => PageState): void {
    const prev = this.store.get();
    const next = change(prev.state);
    if (next === prev.state) return;
    this.store.set(this.snapshot_of(next, prev));
    this.after_change();
  }

  private patch(p: Partial<PageState>): void {
    this.update((s) => ({ ...s, ...p }));
  }

  // ---- start and stop ------------------------------------------------------------------------

  // Subscribes to the back end's events and loads what the page shows. The returned function
  // undoes it all.
  start(): () => void {
    this.stops.push(
      hold(on_library((e) => this.on_library(e))),
      hold(on_player((p) => this.on_player(p))),
      hold(on_recorder((r) => this.recorder.set(r))),
      hold(on_recordings((e) => this.on_recordings(e))),
      hold(on_media((m) => this.on_media(m))),
    );
    void this.reload();
    void this.load_recordings();
    void this.load_status();
    return () => this.stop();
  }

  stop(): void {
    for (const s of this.stops.splice(0)) s();
    clearTimeout(this.paced);
    this.paced = undefined;
    clearTimeout(this.analysingLater);
    this.analysingLater = undefined;
    clearInterval(this.ticker);
    this.ticker = undefined;
  }

  // ---- events --------------------------------------------------------------------------------

  on_library(e: LibraryEvent): void {
    switch (e?.kind) {
      case "syncing":
        this.patch({ scanning: true });
        return;
      case "changed":
        // The details may have changed with the library; they are emptied with the answer of the
        // read the notice leads to, once for all the notices it stands for (an analysis run sends
        // a notice or two a second, and each emptying drew the page and fetched them again).
        this.detailsStale = true;
        if (this.state.scanning) this.patch({ scanning: false });
        this.reload_on_notice();
        return;
      case "analyzing":
        this.show_analysing(e.done < e.total ? { done: e.done, total: e.total } : null);
        return;
      case "progress":
        this.patch({ working: e.done < e.total ? { stage: e.stage, done: e.done, total: e.total } : null });
        return;
      case "status":
        // Sent as a pass stops at a folder out of reach too: the scan it announced is over.
        this.statusSeq++;
        this.patch({ status: { folder: e.folder, models: e.models }, scanning: false });
        return;
    }
    // Anything else is from a newer back end, and ignored.
  }

  // A run's progress is shown at once as it starts and ends, and in between at most once every
  // ANALYSING_MS: a run tells each track it analysed, and each showing draws the page again.
  private show_analysing(analysing: PageState["analysing"]): void {
    clearTimeout(this.analysingLater);
    this.analysingLater = undefined;
    const wait =
      analysing === null || this.state.analysing === null ? 0 : this.analysingShown + ANALYSING_MS - this.now();
    const show = () => {
      this.analysingLater = undefined;
      this.analysingShown = this.now();
      this.patch({ analysing });
    };
    if (wait <= 0) show();
    else this.analysingLater = setTimeout(show, wait);
  }

  private clear_details(): void {
    this.detailsGen++;
    this.fetchingDetail.clear();
    this.failedDetail.clear();
    this.failedHires.clear();
  }

  on_player(p: PlayerStatus): void {
    const old = this.state.player;
    const changed =
      old.trackId !== p.trackId ||
      old.recordingId !== p.recordingId ||
      old.playing !== p.playing ||
      old.ended !== p.ended ||
      old.error !== p.error ||
      old.output !== p.output ||
      old.duration !== p.duration;
    if (old.trackId !== p.trackId) this.advancedFor = null;
    this.anchor = { position: p.position, at: this.now() };
    if (changed) this.patch({ player: p });
    this.sample(p.position);
    if (p.playing && this.ticker === undefined) {
      this.ticker = setInterval(() => this.tick(), TICK_MS);
    } else if (!p.playing && this.ticker !== undefined) {
      clearInterval(this.ticker);
      this.ticker = undefined;
    }
    this.auto_next(p);
  }

  private tick(): void {
    const p = this.state.player;
    if (!p.playing) return;
    let shown = this.anchor.position + (this.now() - this.anchor.at) / 1000;
    if (p.duration !== null) shown = Math.min(shown, p.duration);
    this.sample(shown);
  }

  // A new shown position; the timeline's auto-advance looks at each pair of samples.
  private sample(position: number): void {
    const previous = this.position.get();
    this.position.set(position);
    this.timeline_advance(previous, position);
  }

  // Auto next: once per ended track, even while the preference is off.
  private auto_next(p: PlayerStatus): void {
    if (!p.ended || p.trackId === null || p.trackId === this.lastEnded) return;
    this.lastEnded = p.trackId;
    if (this.state.prefs.autoNext) void this.step(1);
  }

  private timeline_advance(previous: number, current: number): void {
    const s = this.state;
    const d = this.derived;
    const track = d.deck.track;
    const placement = d.view.placement;
    if (!d.view.timelineShown || !s.prefs.autoNext || placement === null) return;
    if (!d.deck.loaded || !s.player.playing || track === null) return;
    if (this.advancedFor === track.id) return;
    const r = advance_point(placement, track.id);
    if (r === null || !crossed(previous, current, r)) return;
    this.advancedFor = track.id;
    void this.step(1);
  }

  on_media(m: string): void {
    if (m === "next") void this.step(1);
    else this.back();
  }

  private async on_recordings(e: RecordingsEvent): Promise<void> {
    if (e?.kind === "matching") {
      const matching = new Map(this.state.matching);
      matching.set(e.path, e.total > 0 ? e.done / e.total : 0);
      this.patch({ matching });
    } else if (e?.kind === "changed") {
      const paths = [...this.state.matching.keys()];
      await this.load_recordings();
      this.patch({ matching: new Map() });
      for (const path of paths) {
        const r = this.state.recordings.find((x) => x.path === path);
        if (r === undefined || r.matchedAt === null) continue;
        const n = tracklist(r, this.derived.lib.byId).length;
        this.toast(
          n === 0
            ? `${r.name}: none of your tracks found`
            : `${r.name}: ${count(n, "track")} found`,
        );
      }
    }
  }

  // ---- rules that run on every change --------------------------------------------------------

  private after_change(): void {
    const s = this.state;
    const d = this.derived;
    // Mark a playing track played, once while the mark is under way.
    const playing = s.player.playing && s.player.trackId !== null ? d.lib.byId.get(s.player.trackId) : undefined;
    if (playing !== undefined && !playing.played && !this.marking.has(playing.id)) {
      const id = playing.id;
      this.marking.add(id);
      api
        .mark_played(id)
        .then(() => this.reload())
        .then(
          () => this.marking.delete(id),
          () => {},
        );
    }
    for (const t of [s.selected === null ? undefined : d.lib.byId.get(s.selected), d.deck.track]) {
      if (t != null) this.fetch_detail(t);
    }
    if (d.deck.track !== null) this.fetch_hires(d.deck.track);
    this.fetch_similar();
    this.flush_scroll();
  }

  private fetch_detail(t: TrackInfo): void {
    const id = t.id;
    if (!t.analyzed || this.state.details.has(id)) return;
    if (this.fetchingDetail.has(id) || this.failedDetail.has(id)) return;
    this.fetchingDetail.add(id);
    const gen = this.detailsGen;
    api.track_detail(id).then(
      (detail) => {
        if (gen !== this.detailsGen) return;
        this.fetchingDetail.delete(id);
        this.update((s) => ({ ...s, details: new Map(s.details).set(id, detail) }));
      },
      () => {
        if (gen !== this.detailsGen) return;
        this.fetchingDetail.delete(id);
        this.failedDetail.add(id);
      },
    );
  }

  private fetch_hires(t: TrackInfo): void {
    const id = t.id;
    if (!t.analyzed || this.state.hires.has(id)) return;
    if (this.fetchingHires.has(id) || this.failedHires.has(id)) return;
    this.fetchingHires.add(id);
    api.track_waveform(id).then(
      (wave) => {
        this.fetchingHires.delete(id);
        this.update((s) => ({ ...s, hires: new Map(s.hires).set(id, wave) }));
      },
      () => {
        this.fetchingHires.delete(id);
        this.failedHires.add(id);
      },
    );
  }

  private fetch_similar(): void {
    const like = this.state.filter.like;
    if (like === null || like.mode === "mix") return;
    if (this.state.similar?.anchor === like.id || this.fetchingSimilar === like.id) return;
    const anchor = like.id;
    this.fetchingSimilar = anchor;
    api.similar_tracks(anchor, SIMILAR_LIMIT).then(
      (list) => {
        if (this.fetchingSimilar === anchor) this.fetchingSimilar = null;
        const scores = new Map(list.filter((x) => x.score >= SIMILAR_FLOOR).map((x) => [x.id, x.score]));
        this.patch({ similar: { anchor, scores } });
      },
      () => {
        if (this.fetchingSimilar === anchor) this.fetchingSimilar = null;
        this.patch({ similar: { anchor, scores: new Map() } });
      },
    );
  }

  // ---- the list ------------------------------------------------------------------------------

  // The track list registers itself; the returned function unregisters it.
  register_list(handle: ListHandle): () => void {
    this.list = handle;
    this.flush_scroll();
    return () => {
      if (this.list === handle) this.list = null;
    };
  }

  scroll_to_row(row: number, align: "nearest" | "center" = "nearest"): void {
    this.list?.scroll_to(row, align);
  }

  private scroll_to_track(id: number, align: "nearest" | "center"): void {
    this.pendingScroll = { id, align };
    this.flush_scroll();
  }

  private flush_scroll(): void {
    const p = this.pendingScroll;
    if (p === null || this.list === null) return;
    const row = this.store.get().rows.findIndex((r) => r.kind === "track" && r.track.id === p.id);
    if (row < 0) return;
    this.pendingScroll = null;
    this.list.scroll_to(row, p.align);
  }

  // ---- operations ----------------------------------------------------------------------------

  // Reads the library again; a failure keeps the one shown. At most one read is in flight and
  // one more waits behind it, however many "changed" notices come meanwhile: at a large library
  // an answer takes longer than the notices' pace, so reading again for each (and dropping the
  // older answers) would never show anything. Reads run one after another, so every answer is
  // newer than the one before and is applied. The promise settles once an answer read after the
  // call has been applied (or has failed).
  reload(): Promise<void> {
    if (this.reloading === null) {
      this.reloading = this.read_library().finally(() => {
        this.reloading = null;
        // A read already asked for behind this one is newer than any notice heard meanwhile.
        if (this.noticed && this.reloadAgain === null) {
          this.noticed = false;
          this.reload_on_notice();
        }
        this.noticed = false;
      });
      return this.reloading;
    }
    if (this.reloadAgain === null) {
      // The read in flight may have begun before what the caller wants to see.
      this.reloadAgain = this.reloading.then(() => {
        this.reloadAgain = null;
        return this.reload();
      });
    }
    return this.reloadAgain;
  }

  // A "changed" notice: a read now, or when the last one was slow, once it has been followed by
  // READ_PACE times its length; one heard during a read waits for its end.
  private reload_on_notice(): void {
    if (this.reloading !== null) {
      this.noticed = true;
      return;
    }
    const { ended, took } = this.lastRead;
    const wait = took >= PACE_FROM_MS ? ended + READ_PACE * took - this.now() : 0;
    if (wait <= 0) {
      void this.reload();
    } else if (this.paced === undefined) {
      this.paced = setTimeout(() => {
        this.paced = undefined;
        void this.reload();
      }, wait);
    }
  }

  private async read_library(): Promise<void> {
    const read = ++this.readsSent;
    // This read is newer than any notice a paced read waits for.
    clearTimeout(this.paced);
    this.paced = undefined;
    // The details a notice made stale go with this read's answer, in the same drawing; fetches
    // under way now are dropped, and made again once the details are gone.
    const stale = this.detailsStale;
    this.detailsStale = false;
    if (stale) this.clear_details();
    const emptied = (): Partial<PageState> => (stale && this.state.details.size > 0 ? { details: new Map() } : {});
    const began = this.now();
    try {
      const answer = await api.library_state();
      this.lastRead = { ended: this.now(), took: this.now() - began };
      const library = reuse_library(this.answered, answer);
      this.answered = library;
      // An edit stays shown on answers read before it reached the back end.
      this.overlays = this.overlays.filter((o) => read <= o.readsBefore);
      const shown = this.with_overlays();
      // Nothing changed: the page stays as it is, not one row drawn again.
      const change = shown !== this.state.library || !this.state.loaded ? { library: shown, loaded: true } : {};
      this.patch_or_rules({ ...change, ...emptied() });
    } catch (reason) {
      this.patch_or_rules(emptied());
      // Nothing shown yet: say why, rather than offering to choose a music folder that may well
      // be set. A read waiting behind this one, or the next "changed", tries again.
      if (!this.state.loaded && this.reloadAgain === null) this.toast(String(reason), true);
    }
  }

  // A change, or with nothing to change the rules alone (a fetch dropped is made again).
  private patch_or_rules(p: Partial<PageState>): void {
    if (Object.keys(p).length > 0) this.patch(p);
    else this.after_change();
  }

  // What the refresh found before the page was there to hear it.
  async load_status(): Promise<void> {
    const seq = this.statusSeq;
    try {
      const status = await api.refresh_status();
      // An event that came meanwhile is newer than the answer.
      if (seq === this.statusSeq) this.patch({ status });
    } catch {
      // Nothing is said; the next "status" event says it.
    }
  }

  async load_recordings(): Promise<void> {
    try {
      const list = await api.recordings();
      this.patch({ recordings: list.recordings, recordingFolders: list.folders });
    } catch {
      // The list stays as it was.
    }
  }

  // Runs a change the user asked for, then reads the library again; a rejection shows the back
  // end's text, and the page then shows what the library holds.
  async act(change: Promise<unknown>, reload = true): Promise<boolean> {
    let ok = true;
    try {
      await change;
    } catch (reason) {
      ok = false;
      this.toast(String(reason), true);
    }
    if (reload) await this.reload();
    return ok;
  }

  private with_overlays(): LibraryState {
    return this.overlays.reduce((lib, o) => o.apply(lib), this.answered);
  }

  // An edit of the library the user made: shown at once as `apply` makes it, then confirmed by
  // the reload after it; a refusal takes it back and shows the back end's text. `change` is the
  // command, already sent.
  async edit(change: Promise<unknown>, apply: (lib: LibraryState) => LibraryState): Promise<boolean> {
    const overlay: Overlay = { apply, readsBefore: this.readsSent };
    this.overlays.push(overlay);
    this.patch({ library: this.with_overlays() });
    let ok = true;
    try {
      await change;
    } catch (reason) {
      ok = false;
      this.overlays = this.overlays.filter((o) => o !== overlay);
      this.patch({ library: this.with_overlays() });
      this.toast(String(reason), true);
    }
    await this.reload();
    return ok;
  }

  // The optimistic forms of the per-track edits.
  set_rating(track: TrackInfo, rating: number | null): Promise<boolean> {
    return this.edit(api.set_rating(track.id, rating), edit_track(track.id, { rating }));
  }

  set_flag(track: TrackInfo, flag: string | null): Promise<boolean> {
    return this.edit(api.set_flag(track.id, flag), edit_track(track.id, { flag }));
  }

  set_cleared(ids: number[], cleared: boolean): Promise<boolean> {
    const set = new Set(ids);
    return this.edit(api.set_cleared(ids, cleared), (lib) => ({
      ...lib,
      tracks: lib.tracks.map((t) => (set.has(t.id) && t.cleared !== cleared ? { ...t, cleared } : t)),
    }));
  }

  // The comment as the catalogue keeps it: trimmed, none when empty.
  set_notes(id: number, text: string): Promise<boolean> {
    const notes = text.trim() === "" ? null : text.trim();
    return this.edit(api.set_notes(id, text), edit_track(id, { notes }));
  }

  toast(text: string, error = false): void {
    show(text, error);
  }

  select(id: number | null): void {
    this.patch({ selected: id });
  }

  // A recording opens in its tracklist's own order, with its times, whatever the list was
  // sorted by before.
  set_view(view: View): void {
    if (same_view(view, this.state.view)) return;
    this.patch(view.kind === "recording" ? { view, undoCleared: null, sort: DEFAULT_SORT } : { view, undoCleared: null });
  }

  set_sort(sort: Sort): void {
    this.patch({ sort });
  }

  set_filter(change: Filter | ((f: Filter) => Filter)): void {
    this.update((s) => ({ ...s, filter: typeof change === "function" ? change(s.filter) : change }));
  }

  set_prefs(patch: Partial<Prefs>): void {
    const prefs = { ...this.state.prefs, ...patch };
    write_prefs(prefs);
    this.patch({ prefs });
  }

  set_zoom(zoom: number): void {
    this.patch({ zoom: Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom)) });
  }

  zoom_by(factor: number): void {
    this.set_zoom(this.state.zoom * factor);
  }

  open_sheet(sheet: "settings" | "record"): void {
    this.update((s) => ({ ...s, sheets: { ...s.sheets, [sheet]: true } }));
  }

  // The export sheet, starting with `choice`, else with what Ctrl+E picks.
  open_export(choice: ExportChoice = this.export_choice()): void {
    this.update((s) => ({ ...s, sheets: { ...s.sheets, export: choice } }));
  }

  close_sheet(sheet: "settings" | "record" | "export"): void {
    this.update((s) => ({
      ...s,
      sheets: { ...s.sheets, [sheet]: sheet === "export" ? null : false },
    }));
  }

  // The open crate, else the A-target when no saved set is open; the open saved set.
  export_choice(): ExportChoice {
    const d = this.derived;
    const crate = d.view.crate ?? (d.view.savedSet === null ? d.target : null);
    return { crates: crate === null ? [] : [crate.id], sets: d.view.savedSet === null ? [] : [d.view.savedSet.id] };
  }

  open_picker(trackId: number, anchor: string | null = `row-${trackId}`): void {
    this.patch({ picker: { trackId, anchor } });
  }

  close_picker(): void {
    this.patch({ picker: null });
  }

  toggle_sidebar(): void {
    this.set_prefs({ navHidden: !this.state.prefs.navHidden });
  }

  // Ctrl+N: the sidebar shows, and starts naming a new crate at the top level.
  new_crate(): void {
    if (this.state.prefs.navHidden) this.set_prefs({ navHidden: false });
    this.update((s) => ({ ...s, newCrate: s.newCrate + 1 }));
  }

  // Selects the track; when the list does not show it, all tracks without a filter, in the same
  // change (else the selection would follow the old list first). Then its row comes to the middle.
  jump(id: number): void {
    this.update((s) => {
      const shown = row_of(this.store.get().trackRows, id) >= 0;
      return shown
        ? { ...s, selected: id }
        : { ...s, selected: id, view: { kind: "all" }, filter: EMPTY_FILTER, undoCleared: same_view(s.view, { kind: "all" }) ? s.undoCleared : null };
    });
    this.scroll_to_track(id, "center");
  }

  private async cues_of(id: number) {
    const cached = this.state.details.get(id);
    if (cached !== undefined) return cached.cues;
    const detail = await api.track_detail(id);
    return detail.cues;
  }

  // Loads the track and plays it from `start`, else its first cue, else 0.
  async play_track(track: TrackInfo, start: number | null = null): Promise<void> {
    let from = start;
    if (from === null) {
      try {
        from = first_cue(await this.cues_of(track.id));
      } catch {
        from = null;
      }
    }
    await this.act(api.player_load(track.id, from ?? 0, true), false);
  }

  // A match of the recording starts: its progress shows at once (0), then from the events.
  async find_tracks(path: string): Promise<boolean> {
    this.update((s) => ({ ...s, matching: new Map(s.matching).set(path, 0) }));
    try {
      await api.make_tracklist(path);
      return true;
    } catch (reason) {
      // No match runs: the progress would otherwise stay until the next change.
      this.update((s) => {
        if (!s.matching.has(path)) return s;
        const matching = new Map(s.matching);
        matching.delete(path);
        return { ...s, matching };
      });
      this.toast(String(reason), true);
      return false;
    }
  }

  // A time in a recording's view: the recording is loaded there and plays; the one on deck seeks
  // there and plays on.
  async seek_in_recording(id: number, seconds: number): Promise<void> {
    if (this.state.player.recordingId !== id) {
      await this.act(api.player_load_recording(id, seconds, true), false);
      return;
    }
    if ((await this.seek(seconds)) && !this.state.player.playing) await this.toggle();
  }

  seek(seconds: number): Promise<boolean> {
    return this.act(api.player_seek(seconds), false);
  }

  toggle(): Promise<boolean> {
    return this.act(api.player_toggle(), false);
  }

  // A cue shown at once in the details cache; a refusal puts back what was there.
  private async set_cue(id: number, slot: number, position: number | null): Promise<boolean> {
    const before = this.state.details.get(id);
    if (before !== undefined) {
      const cues = [...before.cues] as TrackDetail["cues"];
      cues[slot - 1] = position;
      this.update((s) => ({ ...s, details: new Map(s.details).set(id, { ...before, cues }) }));
    }
    const ok = await this.act(api.set_cue(id, slot, position), false);
    if (!ok && before !== undefined) {
      this.update((s) => ({ ...s, details: new Map(s.details).set(id, before) }));
    }
    return ok;
  }

  async press_cue(track: TrackInfo, slot: number, action: CueAction): Promise<void> {
    const id = track.id;
    const loaded = this.state.player.trackId === id;
    const position = this.position.get();
    const refetch = async () => {
      try {
        const detail = await api.track_detail(id);
        this.update((s) => ({ ...s, details: new Map(s.details).set(id, detail) }));
      } catch {
        // The cache keeps what it had.
      }
    };
    if (action === "delete") {
      await this.set_cue(id, slot, null);
      return refetch();
    }
    if (action === "move" && loaded) {
      await this.set_cue(id, slot, position);
      return refetch();
    }
    let cue: number | null = null;
    try {
      cue = (await this.cues_of(id))[slot - 1] ?? null;
    } catch (reason) {
      // Without the cues nothing is known about the slot; better to change nothing.
      this.toast(String(reason), true);
      return;
    }
    if (cue !== null) {
      if (loaded) await this.act(api.player_seek(cue), false);
      else await this.act(api.player_load(id, cue, true), false);
      return;
    }
    if (loaded) {
      await this.set_cue(id, slot, position);
    } else {
      const t = track.firstDownbeat ?? 0;
      if (await this.act(api.player_load(id, t, false), false)) {
        await this.set_cue(id, slot, t);
      }
    }
    return refetch();
  }

  // Next (+1) or previous (-1): through the deck recording's tracklist, the shown timeline's
  // clips or the list's rows.
  async step(direction: 1 | -1): Promise<void> {
    const d = this.derived;
    const target: StepTarget | null = step_target(
      {
        recording: d.deck.recording === null ? null : d.deck.entries,
        position: this.position.get(),
        timeline: d.view.timelineShown ? d.view.placement : null,
        current: d.deck.track,
        rows: this.store.get().trackRows,
      },
      direction,
    );
    if (target === null) return;
    if (target.kind === "seek") {
      await this.seek(target.time);
      return;
    }
    this.select(target.track.id);
    this.scroll_to_track(target.track.id, "nearest");
    await this.play_track(target.track, target.start);
  }

  // Ctrl+← and the media key "previous".
  back(): void {
    const a = back_action(this.derived.deck.recording !== null, this.position.get());
    if (a.kind === "seek") void this.seek(0);
    else void this.step(-1);
  }

  // j/k and the arrows up and down: one row, clamped; from no selection, the first row.
  move_selection(by: 1 | -1): void {
    const rows = this.store.get().trackRows;
    if (rows.length === 0) return;
    const at = this.state.selected === null ? -1 : row_of(rows, this.state.selected);
    const to = at < 0 ? 0 : Math.min(rows.length - 1, Math.max(0, at + by));
    const id = (rows[to] as TrackRow).track.id;
    this.select(id);
    this.scroll_to_track(id, "nearest");
  }

  // "CLEAR PLAYED": the played Inbox tracks leave it, and can come back with "UNDO".
  async clear_played(): Promise<void> {
    const ids = this.derived.lib.inbox.filter((t) => t.played).map((t) => t.id);
    if (ids.length === 0) return;
    if (await this.set_cleared(ids, true)) this.patch({ undoCleared: ids });
  }

  async undo_cleared(): Promise<void> {
    const ids = this.state.undoCleared;
    if (ids === null) return;
    if (await this.set_cleared(ids, false)) this.patch({ undoCleared: null });
  }

  // Deleting or trashing what the open view shows returns to all tracks.
  private leave(kind: View["kind"], id: number): void {
    const v = this.state.view;
    if (v.kind === kind && "id" in v && v.id === id) this.set_view({ kind: "all" });
  }

  async delete_crate(id: number): Promise<boolean> {
    const ok = await this.act(api.delete_crate(id));
    if (ok) this.leave("crate", id);
    return ok;
  }

  async delete_saved_set(id: number): Promise<boolean> {
    const ok = await this.act(api.delete_saved_set(id));
    if (ok) this.leave("saved", id);
    return ok;
  }

  async trash_recording(id: number): Promise<boolean> {
    const name = this.state.recordings.find((r) => r.id === id)?.name;
    let ok = true;
    try {
      await api.trash_recording(id);
    } catch (reason) {
      ok = false;
      this.toast(String(reason), true);
    }
    await this.load_recordings();
    if (ok) {
      this.leave("recording", id);
      if (name !== undefined) this.toast(`${name} moved to the Trash`);
    }
    return ok;
  }

  // Membership changes only when it differs: adding a track already in a section would move it
  // out of that section.
  async set_member(track: TrackInfo | number, crateId: number, member: boolean): Promise<void> {
    const id = typeof track === "number" ? track : track.id;
    const crate = this.state.library.crates.find((c) => c.id === crateId);
    if (crate === undefined) return;
    if (crate_members(crate).includes(id) === member) return;
    await this.edit(api.set_membership(id, crateId, null, member), edit_membership(id, crateId, member));
  }

  // Sets the open crate's timeline or saved set's clips.
  async set_clips(clips: TimelineClip[]): Promise<boolean> {
    const v = this.derived.view;
    if (v.crate !== null) return this.act(api.set_timeline(v.crate.id, clips));
    if (v.savedSet !== null) return this.act(api.set_saved_set_clips(v.savedSet.id, clips));
    return false;
  }

  async choose_folder(): Promise<void> {
    try {
      const chosen = await api.choose_music_folder();
      if (chosen !== null) await this.reload();
    } catch (reason) {
      this.toast(String(reason), true);
    }
  }

  // ---- keyboard ------------------------------------------------------------------------------

  // The window's two listeners: the map (not in text fields, not while a sheet is open) and the
  // keys that work everywhere.
  on_key = (e: KeyboardEvent): void => {
    if (e.defaultPrevented) return;
    const k = event_press(e);
    const s = this.state;
    const d = this.derived;
    const v = s.view;
    const deck_recording_open = v.kind === "recording" && v.id === s.player.recordingId;
    const command = page_command(k, {
      sheetOpen: sheet_open(s.sheets),
      trackRows: this.store.get().trackRows.length,
      selected: s.selected !== null,
      view: v.kind,
      setOpen: d.view.crate !== null || d.view.savedSet !== null,
      deckRecordingOpen: deck_recording_open,
      recordingOnDeck: d.deck.recording !== null,
      loaded: d.deck.loaded,
      cueTrack: d.deck.track !== null,
    });
    if (command === null) return;
    e.preventDefault();
    this.run_key(command);
  };

  on_global_key = (e: KeyboardEvent): void => {
    const command = global_command(event_press(e));
    if (command === null) return;
    e.preventDefault();
    this.run_key(command);
  };

  run_key(c: KeyCommand): void {
    const s = this.state;
    const d = this.derived;
    const selected = s.selected === null ? null : (d.lib.byId.get(s.selected) ?? null);
    switch (c.do) {
      case "step":
        void this.step(c.direction);
        return;
      case "back":
        this.back();
        return;
      case "move":
        this.move_selection(c.by);
        return;
      case "space": {
        const v = s.view;
        if (v.kind === "recording" && v.id === s.player.recordingId) void this.toggle();
        else if (selected !== null && selected.id !== s.player.trackId) void this.play_track(selected);
        else void this.toggle();
        return;
      }
      case "enter": {
        if (selected === null) return;
        const v = s.view;
        if (v.kind === "recording" && v.id === s.player.recordingId) {
          const here = current_entry(d.deck.entries, this.position.get());
          const entries = d.view.entries;
          const entry =
            entries[here]?.track.id === selected.id
              ? entries[here]
              : entries.find((e) => e.track.id === selected.id);
          if (entry !== undefined) {
            void this.seek(entry.time);
            return;
          }
        }
        void this.play_track(selected);
        return;
      }
      case "arrow": {
        const seek = arrow_seek(c.direction, c.shift, {
          position: this.position.get(),
          duration: s.player.duration,
          recording: d.deck.recording === null ? null : d.deck.entries,
          track: d.deck.loaded ? d.deck.track : null,
          timeline: d.view.timelineShown ? d.view.placement : null,
        });
        if (seek === null) return;
        if (seek.kind === "seek") void this.seek(seek.time);
        else {
          this.select(seek.track.id);
          void this.act(api.player_load(seek.track.id, seek.start, s.player.playing), false);
        }
        return;
      }
      case "zoom":
        this.zoom_by(c.factor);
        return;
      case "add":
        if (selected === null) return;
        if (d.target !== null && !c.pick) void this.set_member(selected, d.target.id, true);
        else this.open_picker(selected.id);
        return;
      case "remove":
        if (selected !== null) void this.remove_selected(selected);
        return;
      case "timeline":
        this.set_prefs({ timeline: !s.prefs.timeline });
        return;
      case "append-clip": {
        if (selected === null) return;
        const clips = d.view.clips ?? [];
        if (clips.some((x) => x.trackId === selected.id)) {
          this.toast("Already on the timeline");
          return;
        }
        this.set_prefs({ timeline: true });
        void this.set_clips([...clips, { trackId: selected.id, mixBars: null }]);
        return;
      }
      case "flag":
        if (selected !== null) void this.set_flag(selected, selected.flag !== null ? null : "check");
        return;
      case "notes":
        document.getElementById("notes")?.focus();
        return;
      case "cue":
        if (d.deck.track !== null) void this.press_cue(d.deck.track, c.slot, c.action);
        return;
      case "sidebar":
        this.toggle_sidebar();
        return;
      case "export":
        this.open_export();
        return;
      case "new-crate":
        this.new_crate();
    }
  }

  // Backspace in a crate or the Inbox: the row below (else above) is selected, then the track
  // leaves the crate or the Inbox.
  private async remove_selected(track: TrackInfo): Promise<void> {
    const s = this.state;
    const rows = this.store.get().trackRows;
    const at = row_of(rows, track.id);
    const next = rows[at + 1] ?? rows[at - 1];
    if (next !== undefined) {
      this.select(next.track.id);
      this.scroll_to_track(next.track.id, "nearest");
    }
    if (s.view.kind === "crate") {
      await this.edit(api.set_membership(track.id, s.view.id, null, false), edit_membership(track.id, s.view.id, false));
    } else if (s.view.kind === "inbox") {
      await this.set_cleared([track.id], true);
    }
  }
}

interface Overlay {
  apply: (lib: LibraryState) => LibraryState;
  // How many library reads had been sent before the edit: their answers do not show it yet.
  readsBefore: number;
}

// The library with one track's fields changed.
function edit_track(id: number, fields: Partial<TrackInfo>) {
  return (lib: LibraryState): LibraryState => ({
    ...lib,
    tracks: lib.tracks.map((t) => (t.id === id ? { ...t, ...fields } : t)),
  });
}

// The library with the track added to the crate (at its end, in no section) or taken out of it
// (and off its timeline), as the catalogue does it.
function edit_membership(trackId: number, crateId: number, member: boolean) {
  return (lib: LibraryState): LibraryState => ({
    ...lib,
    crates: lib.crates.map((c) => {
      if (c.id !== crateId) return c;
      if (member) return crate_members(c).includes(trackId) ? c : { ...c, loose: [...c.loose, trackId] };
      return {
        ...c,
        sections: c.sections.map((x) => (x.trackIds.includes(trackId) ? { ...x, trackIds: x.trackIds.filter((i) => i !== trackId) } : x)),
        loose: c.loose.filter((i) => i !== trackId),
        timeline: c.timeline.filter((x) => x.trackId !== trackId),
      };
    }),
  });
}
