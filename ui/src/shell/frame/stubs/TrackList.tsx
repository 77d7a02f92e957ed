// Stand-in for the track list: every row drawn, each a plain line with the track's texts.
import { memo, useEffect, useRef } from "react";
import type { TrackInfo } from "../../../bridge/records";
import { usePage } from "../../page";
import { plain_rows } from "../../rows";

export const build_rows = plain_rows;

const Row = memo(function Row(props: {
  track: TrackInfo;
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
      onClick={() => props.onSelect(t.id)}
      onDoubleClick={() => props.onPlay(t)}
    >
      <span className="title">{t.title}</span>
      <span className="artist">{t.artist}</span>
      <span className="bpm">{t.bpm === null ? "…" : Math.round(t.bpm)}</span>
      <span className="key">{t.key ?? "…"}</span>
    </div>
  );
});

export function TrackListPanel() {
  const { state, trackRows, page } = usePage();
  const box = useRef<HTMLDivElement>(null);
  useEffect(
    () =>
      page.register_list({
        scroll_to(row, align) {
          const el = box.current?.children[row] as HTMLElement | undefined;
          el?.scrollIntoView({ block: align });
        },
      }),
    [page],
  );
  return (
    <section className="stub-list" aria-label="Tracks">
      <div className="stub-rows" ref={box}>
        {trackRows.map((r, i) => (
          <Row
            key={i}
            track={r.track}
            selected={r.track.id === state.selected}
            deck={r.track.id === state.player.trackId}
            onSelect={(id) => page.select(id)}
            onPlay={(t) => void page.play_track(t)}
          />
        ))}
      </div>
    </section>
  );
}
