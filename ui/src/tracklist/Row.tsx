// One track row of the list and one section heading. A row is memoised on what it shows, so a
// reload with unchanged data or a scroll elsewhere renders nothing again.
import { memo, useLayoutEffect, useRef, useState, type DragEvent, type MouseEvent } from "react";
import type { TrackInfo } from "../bridge/records";
import { EqIcon, Led } from "../controls";
import { length } from "../format";
import { key_colour } from "../mix/mix";
import type { ColumnSet } from "./columns";
import { heading_bpm, count_text } from "./rows";
import { same_track } from "./same";
import { CommentIcon } from "./icons";

export const TRACK_DRAG_TYPE = "application/x-lumbra-track";
const FLAG_RED = "#ff4b3a";
const ANALYSED_GREEN = "#2FBF6B";

// What rows do when used; one object for the whole list, so handlers never break the memo.
export interface RowActions {
  select(id: number): void;
  activate(index: number): void;
  menu(index: number, x: number, y: number): void;
  rate(track: TrackInfo, n: number): void;
  bag(track: TrackInfo): void;
  drag_start(index: number, e: DragEvent): void;
  drag_end(): void;
}

export interface RowProps {
  index: number;
  top: number;
  track: TrackInfo;
  // The time column's text ("" for none).
  time: string;
  // Whether this row carries the element id of its track (the first row of a track).
  first: boolean;
  cols: ColumnSet;
  selected: boolean;
  deck: boolean;
  playing: boolean;
  heard: boolean;
  // Membership in the A-target crate, when the bag column shows.
  member: boolean;
  target: string;
  actions: RowActions;
}

export function style_text(t: TrackInfo): string {
  if (t.styles.length > 0) return t.styles.slice(0, 2).join(" · ");
  return t.genre ?? "";
}

export function style_tooltip(t: TrackInfo): string {
  const lines: string[] = [];
  if (t.styles.length > 0) lines.push(t.styles.join(", "));
  if (t.genre !== null && t.genre !== "") lines.push(`File tag: ${t.genre}`);
  return lines.join("\n");
}

export const length_text = (seconds: number | null) => (seconds === null ? "" : length(seconds));

function Light({ track, deck, playing }: { track: TrackInfo; deck: boolean; playing: boolean }) {
  if (deck) return <EqIcon playing={playing} />;
  if (track.flag !== null) return <Led on color={FLAG_RED} title={`Flagged: ${track.flag}`} />;
  if (track.analyzed) return <Led on color={ANALYSED_GREEN} />;
  return <span className="trk-ring" role="img" aria-label="Not analysed yet" />;
}

function Dots({ track, actions }: { track: TrackInfo; actions: RowActions }) {
  // The dot under the pointer, for the track it was over: the row may show another track since.
  const [over, set_over] = useState({ id: track.id, n: 0 });
  const hover = over.id === track.id ? over.n : 0;
  const set_hover = (n: number) => set_over({ id: track.id, n });
  const rating = track.rating ?? 0;
  const lit = hover > 0 ? hover : rating;
  return (
    <span className={rating === 0 ? "trk-dots unrated" : "trk-dots"} onMouseLeave={() => set_hover(0)}>
      {[1, 2, 3, 4, 5].map((n) => (
        <button
          key={n}
          type="button"
          className={n <= lit ? "trk-dot on" : "trk-dot"}
          aria-label={n === rating ? `Rated ${n}: clear` : `Rate ${n}`}
          onMouseEnter={() => set_hover(n)}
          onClick={(e) => {
            e.stopPropagation();
            actions.rate(track, n);
          }}
          onDoubleClick={(e) => e.stopPropagation()}
        />
      ))}
    </span>
  );
}

function TrackRowView(p: RowProps) {
  const { track: t, cols, actions } = p;
  // The list hands its row elements on to the rows scrolled in; a control that had the focus
  // would now act on another track, so it gives it up.
  const element = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && element.current?.contains(focused)) focused.blur();
  }, [t.id]);
  const names = ["trk-row"];
  if (p.selected) names.push("selected");
  if (p.heard) names.push("heard");
  if (p.deck) names.push("deck");
  if (!t.analyzed) names.push("pending");
  if (t.rating === null) names.push("unrated");
  const stop = (e: MouseEvent) => e.stopPropagation();
  return (
    <div
      ref={element}
      className={names.join(" ")}
      id={p.first ? `row-${t.id}` : undefined}
      data-index={p.index}
      data-track={t.id}
      style={{ transform: `translateY(${p.top}px)` }}
      role="row"
      aria-rowindex={p.index + 1}
      aria-selected={p.selected}
      draggable
      onDragStart={(e) => actions.drag_start(p.index, e)}
      onDragEnd={() => actions.drag_end()}
      onClick={() => actions.select(t.id)}
      onDoubleClick={() => actions.activate(p.index)}
      onContextMenu={(e) => {
        e.preventDefault();
        actions.menu(p.index, e.clientX, e.clientY);
      }}
    >
      <span className="trk-c trk-light">
        <Light track={t} deck={p.deck} playing={p.playing} />
      </span>
      {cols.shown.has("time") && <span className="trk-c trk-time">{p.time}</span>}
      <span className="trk-c trk-title">
        <span className="trk-text">{t.title}</span>
        {t.notes !== null && t.notes !== "" && (
          <span className="trk-comment" title={t.notes} aria-label="Has a comment" role="img">
            <CommentIcon />
          </span>
        )}
      </span>
      {cols.shown.has("artist") && <span className="trk-c trk-artist">{t.artist}</span>}
      {cols.shown.has("style") && (
        <span className="trk-c trk-style" title={style_tooltip(t) || undefined}>
          {style_text(t)}
        </span>
      )}
      {cols.shown.has("bpm") && <span className="trk-c trk-bpm">{t.bpm === null ? "…" : Math.round(t.bpm)}</span>}
      {cols.shown.has("key") && (
        <span className="trk-c trk-key">
          {t.key === null ? (
            "…"
          ) : (
            <span className="trk-chip" style={{ color: key_colour(t.key) }}>
              {t.key}
            </span>
          )}
        </span>
      )}
      {cols.shown.has("rating") && (
        <span className="trk-c trk-rating" onDoubleClick={stop}>
          <Dots track={t} actions={actions} />
        </span>
      )}
      {cols.shown.has("length") && <span className="trk-c trk-length">{length_text(t.duration)}</span>}
      {cols.shown.has("bag") && (
        <span className="trk-c trk-bag">
          <button
            type="button"
            className={p.member ? "trk-bagkey member" : "trk-bagkey"}
            aria-label={p.member ? `Remove from ${p.target}` : `Add to ${p.target}`}
            title={p.member ? undefined : "A"}
            onClick={(e) => {
              e.stopPropagation();
              actions.bag(t);
            }}
            onDoubleClick={stop}
          />
        </span>
      )}
    </div>
  );
}

// Two sets of row props draw the same row: the track by value, everything else by identity.
export function same_row(a: RowProps, b: RowProps): boolean {
  for (const key of Object.keys(a) as (keyof RowProps)[]) {
    if (key === "track") {
      if (!same_track(a.track, b.track)) return false;
    } else if (a[key] !== b[key]) return false;
  }
  return true;
}

export const TrackRowItem = memo(TrackRowView, same_row);

export const HeadingItem = memo(function HeadingItem({
  index,
  name,
  tracks,
  top,
}: {
  index: number;
  name: string;
  tracks: TrackInfo[];
  top: number;
}) {
  const bpm = heading_bpm(tracks);
  return (
    <div className="trk-heading" style={{ transform: `translateY(${top}px)` }} role="row" aria-rowindex={index + 1}>
      <span className="trk-heading-name">{name}</span>
      {bpm !== "" && <span className="trk-heading-bpm">{bpm}</span>}
      <span className="trk-heading-count">{count_text(tracks.length)}</span>
    </div>
  );
});
