// The track list: the heading row, the windowed rows (only those in view and an overscan are in
// the document), the row menu, the now-playing pill and the empty text. Driven by its props; the
// page's connection lives in ConnectedList.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type UIEvent,
} from "react";
import { flushSync } from "react-dom";
import type { Crate, TrackInfo } from "../bridge/records";
import { ContextMenu, EqIcon, type MenuItem } from "../controls";
import { FLAG_REASONS } from "../mix/mix";
import { columns, short_name } from "./columns";
import type { Align, ListHandle } from "./handle";
import { HeadingItem, TRACK_DRAG_TYPE, TrackRowItem, type RowActions } from "./Row";
import { SORT_HEADINGS, heading_label, next_sort, type ListRow, type Sort, type TrackRow } from "./rows";
import {
  centre_offset,
  clamp_scroll,
  geometry,
  pill_side,
  reveal_offset,
  row_top,
  total_height,
  visible_range,
} from "./window";
import "./tracklist.css";

export interface ListCommands {
  select(id: number): void;
  // Double-click on a row.
  activate(row: TrackRow): void;
  rate(track: TrackInfo, rating: number | null): void;
  // Changes the membership; called only when it differs.
  set_member(track: TrackInfo, crate: Crate, member: boolean): void;
  set_cleared(track: TrackInfo, cleared: boolean): void;
  set_flag(track: TrackInfo, reason: string | null): void;
}

export interface TrackListProps {
  rows: ListRow[];
  sort: Sort;
  onSort(sort: Sort): void;
  hiddenCols: readonly string[];
  // "TIME", "AT" or null (no time column); the text of each row's time.
  timeHeading: string | null;
  timeText(row: TrackRow): string;
  selected: number | null;
  // The deck row: the player's track, with the entry's time in its recording's view.
  deck: { trackId: number; time: number | null } | null;
  playing: boolean;
  // Whether the row is marked as heard (dimmed).
  heard(track: TrackInfo): boolean;
  // The A-target crate when the bag column shows (it exists and is not the open crate).
  bagCrate: Crate | null;
  // The unarchived crates, for the row menu.
  crates: readonly Crate[];
  emptyText: string;
  // Gives the list's handle to the page while mounted; returns the function that takes it back.
  register?: (handle: ListHandle) => () => void;
  commands: ListCommands;
}

export function is_member(crate: Crate, id: number): boolean {
  return crate.loose.includes(id) || crate.sections.some((s) => s.trackIds.includes(id));
}

function member_set(crate: Crate | null): ReadonlySet<number> {
  if (crate === null) return new Set();
  return new Set([...crate.loose, ...crate.sections.flatMap((s) => s.trackIds)]);
}

// Track id -> the index of its first row. Built again for every new row array (each keystroke
// of a search), so over the ids the catalogue hands out (small positive numbers) it is a typed
// array of index + 1 (0 for none) filled in one pass, rather than a map, some ten times cheaper
// at 50,000 rows; an id beyond it falls back to the map.
export function first_row_index(rows: readonly ListRow[]): { get(id: number): number | undefined } {
  const size = 4 * rows.length + 1024;
  const first = new Int32Array(size);
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i]!;
    if (r.kind !== "track") continue;
    const id = r.track.id;
    if (!(Number.isInteger(id) && id >= 0 && id < size)) return first_row_map(rows);
    if (first[id] === 0) first[id] = i + 1;
  }
  return { get: (id) => (Number.isInteger(id) && id >= 0 && id < size && first[id]! > 0 ? first[id]! - 1 : undefined) };
}

function first_row_map(rows: readonly ListRow[]): Map<number, number> {
  const first = new Map<number, number>();
  rows.forEach((r, i) => {
    if (r.kind === "track" && !first.has(r.track.id)) first.set(r.track.id, i);
  });
  return first;
}

// The rows' elements, by slot: a row still in view keeps its slot, a row scrolled in takes the
// slot of one scrolled out, so its element is kept and only its texts change. Elements made and
// dropped at every step of a scroll cost their making, and WebKit did not give back the memory of
// the dropped ones (some 100 MB per thousand rows scrolled past). Gives each shown row index its
// slot; the same rows again give the same slots.
export function assign_slots(previous: ReadonlyMap<number, number>, shown: readonly number[]): Map<number, number> {
  const next = new Map<number, number>();
  const used = new Set<number>();
  for (const i of shown) {
    const slot = previous.get(i);
    if (slot !== undefined) {
      next.set(i, slot);
      used.add(slot);
    }
  }
  const free = [...new Set(previous.values())].filter((slot) => !used.has(slot)).sort((a, b) => a - b);
  let fresh = 0;
  for (const i of shown) {
    if (next.has(i)) continue;
    let slot = free.shift();
    if (slot === undefined) {
      while (used.has(fresh)) fresh++;
      slot = fresh;
    }
    used.add(slot);
    next.set(i, slot);
  }
  return next;
}

export function row_menu(track: TrackInfo, crates: readonly Crate[], commands: ListCommands): MenuItem[] {
  const items: MenuItem[] = [];
  if (crates.length > 0) {
    items.push({ head: "IN CRATES" });
    for (const crate of crates) {
      const member = is_member(crate, track.id);
      items.push({
        label: short_name(crate.name),
        on: member,
        led: "var(--warn)",
        run: () => commands.set_member(track, crate, !member),
      });
    }
  }
  items.push({ head: "" });
  const in_any = crates.some((c) => is_member(c, track.id));
  if (!in_any) {
    items.push({
      label: track.cleared ? "Back to Inbox" : "Clear from Inbox",
      run: () => commands.set_cleared(track, !track.cleared),
    });
    items.push({ head: "" });
  }
  if (track.flag !== null) {
    items.push({ label: "Clear flag", run: () => commands.set_flag(track, null) });
    items.push({ head: "" });
  }
  items.push({ head: "FLAG AS" });
  for (const reason of FLAG_REASONS) {
    items.push({ label: reason, on: track.flag === reason, led: "#ff4b3a", run: () => commands.set_flag(track, reason) });
  }
  return items;
}

export function TrackList(props: TrackListProps) {
  const { rows, sort, onSort, selected, deck, commands } = props;
  const geo = useMemo(() => geometry(rows), [rows]);
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, set_scroll_top] = useState(0);
  const [height, set_height] = useState(600);
  const [dragged, set_dragged] = useState<number | null>(null);
  const [menu, set_menu] = useState<{ track: TrackInfo; x: number; y: number } | null>(null);
  const slots = useRef<ReadonlyMap<number, number>>(new Map());

  const cols = useMemo(
    () => columns(props.hiddenCols, props.timeHeading, props.bagCrate !== null),
    [props.hiddenCols, props.timeHeading, props.bagCrate],
  );
  const members = useMemo(() => member_set(props.bagCrate), [props.bagCrate]);
  // Where each track's first row is: its element id goes there.
  const first_rows = useMemo(() => first_row_index(rows), [rows]);
  const deck_index = useMemo(() => {
    if (deck === null) return -1;
    if (deck.time === null) return first_rows.get(deck.trackId) ?? -1;
    return rows.findIndex((r) => r.kind === "track" && r.track.id === deck.trackId && r.time === deck.time);
  }, [rows, deck, first_rows]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el === null) return;
    set_height(el.clientHeight || 600);
    const observer = new ResizeObserver(() => set_height(el.clientHeight || 600));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Scrolls to show row `index`, from the scroll offset `from` the caller read. Worked out from
  // the row geometry and the height the observer gave: reading the element's offsets here, after
  // the rows changed, would lay the page out in the middle of a j press.
  const apply_scroll = useCallback(
    (index: number, align: Align, from: number) => {
      const el = scroller.current;
      if (el === null || index < 0 || index >= rows.length) return;
      const top = clamp_scroll(geo, from, height);
      const y = align === "center" ? centre_offset(geo, index, height) : reveal_offset(geo, index, top, height);
      if (y !== from) {
        el.scrollTop = y;
        set_scroll_top(y);
      }
    },
    [geo, rows.length, height],
  );

  // A request names a row of the rows the page holds now, which this list may not have drawn
  // yet: it is carried out once the list has rendered them. The scroll offset is read when it is
  // made, before the rows change, when reading it costs no layout.
  const [request, set_request] = useState<{ index: number; align: Align; from: number; seq: number } | null>(null);
  useLayoutEffect(() => {
    if (request !== null) apply_scroll(request.index, request.align, request.from);
    // Only a new request scrolls, not new rows under an old one.
  }, [request]);
  const { register } = props;
  useEffect(
    () =>
      register?.({
        scroll_to: (index, align) => {
          const from = scroller.current?.scrollTop ?? 0;
          set_request((r) => ({ index, align, from, seq: (r?.seq ?? 0) + 1 }));
        },
      }),
    [register],
  );

  // Handlers read the latest props through a ref, so the one actions object stays the same.
  const latest = useRef({ rows, commands, bagCrate: props.bagCrate, members });
  latest.current = { rows, commands, bagCrate: props.bagCrate, members };
  const actions = useMemo<RowActions>(
    () => ({
      select: (id) => latest.current.commands.select(id),
      activate: (index) => {
        const row = latest.current.rows[index];
        if (row?.kind === "track") latest.current.commands.activate(row);
      },
      menu: (index, x, y) => {
        const row = latest.current.rows[index];
        if (row?.kind !== "track") return;
        latest.current.commands.select(row.track.id);
        set_menu({ track: row.track, x, y });
      },
      rate: (track, n) => latest.current.commands.rate(track, n === track.rating ? null : n),
      bag: (track) => {
        const { bagCrate, members, commands } = latest.current;
        if (bagCrate !== null) commands.set_member(track, bagCrate, !members.has(track.id));
      },
      drag_start: (index, e: DragEvent) => {
        const row = latest.current.rows[index];
        if (row?.kind !== "track") return;
        e.dataTransfer.setData(TRACK_DRAG_TYPE, String(row.track.id));
        e.dataTransfer.effectAllowed = "copy";
        set_dragged(index);
      },
      drag_end: () => set_dragged(null),
    }),
    [],
  );

  // The browser sends one scroll event a frame, before the frame's callbacks and its layout: the
  // offset read there costs nothing (the previous rows are laid out), and the rows it brings are
  // drawn at once, so this frame lays them out once, in its own layout, and shows them. Left to a
  // later task, the next event's read would lay out the new rows on its own and the frame between
  // would show the rows of the old offset.
  const on_scroll = useCallback((e: UIEvent<HTMLDivElement>) => {
    const y = e.currentTarget.scrollTop;
    flushSync(() => set_scroll_top(y));
  }, []);

  const [first, end] = visible_range(geo, scrollTop, height);
  const shown: number[] = [];
  for (let i = first; i < end; i++) shown.push(i);
  // A row being dragged stays in the document until the drag ends, wherever the list scrolled.
  const kept = dragged !== null && dragged < rows.length && (dragged < first || dragged >= end) ? dragged : null;
  if (kept !== null) shown.push(kept);
  slots.current = assign_slots(slots.current, shown);
  // The rows go into the document in the order of their slots, not of their rows: a row element
  // then keeps its place among its siblings while it shows other rows. In row order the elements
  // of the rows scrolled in would be moved to the other end, and a moved element is styled, given
  // its layout objects and laid out again whole, where one that stays only takes new texts. Each
  // row's aria-rowindex gives its place in the grid.
  const placed = slots.current;
  shown.sort((a, b) => placed.get(a)! - placed.get(b)!);
  const key = (i: number) => `s${placed.get(i)}`;

  const pill = deck_index >= 0 ? pill_side(geo, deck_index, scrollTop, height) : null;
  const deck_row = deck_index >= 0 ? rows[deck_index] : undefined;
  const target_name = props.bagCrate === null ? "" : short_name(props.bagCrate.name);

  return (
    <div className="trk" style={{ ["--trk-cols" as string]: cols.template }}>
      <div className="trk-head" role="row">
        {cols.order.map((c) => {
          const sortable = SORT_HEADINGS.find((h) => h.key === (c === "title" ? "title" : c));
          if (sortable !== undefined) {
            return <SortHeading key={c} sortKey={sortable.key} label={sortable.label} sort={sort} onSort={onSort} />;
          }
          const text = c === "time" ? props.timeHeading : c === "style" ? "STYLE" : "";
          return (
            <span key={c} className={`trk-c trk-h trk-h-${c}`}>
              {text}
            </span>
          );
        })}
      </div>
      <div
        className="trk-scroll"
        ref={scroller}
        role="grid"
        aria-rowcount={rows.length}
        onScroll={on_scroll}
      >
        {rows.length === 0 ? (
          <div className="trk-empty">{props.emptyText}</div>
        ) : (
          <div className="trk-body" style={{ height: total_height(geo) }}>
            {shown.map((i) => {
              const row = rows[i]!;
              const top = row_top(geo, i);
              if (row.kind === "heading") return <HeadingItem key={key(i)} index={i} name={row.name} tracks={row.tracks} top={top} />;
              const t = row.track;
              return (
                <TrackRowItem
                  key={key(i)}
                  index={i}
                  top={top}
                  track={t}
                  time={cols.shown.has("time") ? props.timeText(row) : ""}
                  first={first_rows.get(t.id) === i}
                  cols={cols}
                  selected={selected === t.id}
                  deck={i === deck_index}
                  playing={i === deck_index && props.playing}
                  heard={props.heard(t)}
                  member={members.has(t.id)}
                  target={target_name}
                  actions={actions}
                />
              );
            })}
          </div>
        )}
      </div>
      {pill !== null && deck_row?.kind === "track" && (
        <button type="button" className={`trk-pill ${pill === "up" ? "up" : "down"}`} onClick={() => apply_scroll(deck_index, "center", scroller.current?.scrollTop ?? 0)}>
          <span className="trk-pill-arrow">{pill === "up" ? "↑" : "↓"}</span>
          <EqIcon playing={props.playing} />
          <b>{deck_row.track.title}</b>
          <span className="trk-pill-artist">{deck_row.track.artist}</span>
        </button>
      )}
      {menu !== null && (
        <ContextMenu x={menu.x} y={menu.y} items={row_menu(menu.track, props.crates, commands)} onClose={() => set_menu(null)} />
      )}
    </div>
  );
}

function SortHeading({
  sortKey,
  label,
  sort,
  onSort,
}: {
  sortKey: (typeof SORT_HEADINGS)[number]["key"];
  label: string;
  sort: Sort;
  onSort(sort: Sort): void;
}) {
  const active = sort.key === sortKey;
  return (
    <button
      type="button"
      className={`trk-c trk-h trk-sort trk-h-${sortKey}${active ? " on" : ""}`}
      aria-label={heading_label(sort, sortKey, label)}
      onClick={() => onSort(next_sort(sort, sortKey))}
    >
      {label}
      {active && <span className="trk-arrow">{sort.desc ? "↓" : "↑"}</span>}
    </button>
  );
}
