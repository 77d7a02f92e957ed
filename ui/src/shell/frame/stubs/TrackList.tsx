// Stand-in for the track list: one plain line per track row, only the rows in sight drawn, and
// rows scrolled to by their index.
import { memo, useCallback, useEffect, useRef, useState } from "react";
import type { TrackInfo } from "../../../bridge/records";
import { usePage } from "../../page";
import { plain_rows } from "../../rows";

export const build_rows = plain_rows;

const ROW_PX = 38;
const OVERSCAN = 8;

const Row = memo(function Row(props: {
  track: TrackInfo;
  top: number;
  selected: boolean;
  deck: boolean;
  onSelect: (id: number) => void;
  onPlay: (track: TrackInfo) => void;
}) {
  const t = props.track;
  return (
    <div
      id={`row-${t.id}`}
      className={`stub-row${props.selected ? " selected" : ""}${props.deck ? " deck" : ""}`}
      style={{ top: props.top }}
      onClick={() => props.onSelect(t.id)}
      onDoubleClick={() => props.onPlay(t)}
    >
      <span className="title">{t.title}</span>
      <span className="artist">{t.artist}</span>
      <span className="bpm">{t.bpm === null ? "…" : Math.round(t.bpm)}</span>
      <span className="camelot">{t.key ?? "…"}</span>
    </div>
  );
});

export function TrackListPanel() {
  const { state, trackRows, page } = usePage();
  const box = useRef<HTMLDivElement>(null);
  const [view, set_view] = useState({ top: 0, height: 900 });
  useEffect(() => {
    const el = box.current;
    if (el === null) return;
    const measure = () => set_view({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    el.addEventListener("scroll", measure, { passive: true });
    return () => {
      observer.disconnect();
      el.removeEventListener("scroll", measure);
    };
  }, []);
  useEffect(
    () =>
      page.register_list({
        scroll_to(row, align) {
          const el = box.current;
          if (el === null) return;
          const top = row * ROW_PX;
          if (align === "center") el.scrollTop = top - (el.clientHeight - ROW_PX) / 2;
          else if (top < el.scrollTop) el.scrollTop = top;
          else if (top + ROW_PX > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_PX - el.clientHeight;
        },
      }),
    [page],
  );
  const first = Math.max(0, Math.floor(view.top / ROW_PX) - OVERSCAN);
  const last = Math.min(trackRows.length, Math.ceil((view.top + view.height) / ROW_PX) + OVERSCAN);
  const select = useCallback((id: number) => page.select(id), [page]);
  const play = useCallback((t: TrackInfo) => void page.play_track(t), [page]);
  return (
    <section className="stub-list" aria-label="Tracks">
      <div className="stub-rows" ref={box}>
        <div className="stub-rows-space" style={{ height: trackRows.length * ROW_PX }}>
          {trackRows.slice(first, last).map((r, i) => (
            <Row
              key={first + i}
              track={r.track}
              top={(first + i) * ROW_PX}
              selected={r.track.id === state.selected}
              deck={r.track.id === state.player.trackId}
              onSelect={select}
              onPlay={play}
            />
          ))}
        </div>
      </div>
    </section>
  );
}
