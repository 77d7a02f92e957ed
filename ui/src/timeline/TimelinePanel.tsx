// The timeline panel: one lane with the placed clips, their joins, the energy curve, the ruler and
// the playhead; NEXT AFTER beside it; the head with the readout and the keys. Every edit hands the
// whole clip list to `onChange`, which shows it at once and sends it.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { similar_tracks } from "../bridge/commands";
import { ActionKey, Led } from "../controls";
import type { Similar, TimelineClip, TrackDetail, TrackInfo } from "../bridge/records";
import { clock } from "../format";
import { key_colour, mix_compatibility, place, tempo_text, type PlacedClip, type Placement } from "../mix/mix";
import { MiniWave, MixPreview } from "./Canvases";
import { carries_track, dropped_id, start_track_drag } from "./dnd";
import {
  TL_ZOOM_MAX,
  TL_ZOOM_MIN,
  TL_ZOOM_STEP,
  anchor_of,
  chip_collapsed,
  clamp_playhead,
  clamp_tl_zoom,
  clip_at,
  clip_time,
  energy_points,
  head_parts,
  insert_after,
  insert_track,
  marker_x,
  mix_drag,
  next_after,
  pixels_per_second,
  remove_at,
  ruler_marks,
  time_at_x,
  with_mix,
  type Suggestion,
} from "./timelinegeom";
import "./timeline.css";

export const ARM_MS = 3000;
const LANE_BOTTOM = 96;

export interface TimelineProps {
  clips: readonly TimelineClip[];
  // The crate's member count, or the clip count of a saved set.
  crateSize: number;
  pool: readonly TrackInfo[];
  tracks: ReadonlyMap<number, TrackInfo>;
  energy: ReadonlyMap<number, number>;
  floor: number;
  details: ReadonlyMap<number, TrackDetail>;
  requestDetail: (id: number) => void;
  selected: number | null;
  playerTrackId: number | null;
  position: number;
  // Offered for a crate with clips only.
  canSave: boolean;
  onSelect: (id: number) => void;
  onPlay: (track: TrackInfo, t: number) => void;
  onChange: (clips: TimelineClip[]) => void;
  onSave: () => void;
  onClose: () => void;
  // Context menu of a clip; the shell's menu when given.
  onClipMenu?: (x: number, y: number, track: TrackInfo, items: { label: string; run: () => void }[]) => void;
}

// What the lane's parts use of the props, kept in one object that changes only with them, so that
// a position tick re-renders only the ruler and the deck clip.
interface Actions {
  clips: readonly TimelineClip[];
  details: ReadonlyMap<number, TrackDetail>;
  floor: number;
  onChange: (clips: TimelineClip[]) => void;
  onSelect: (id: number) => void;
  onPlay: (track: TrackInfo, t: number) => void;
  onClipMenu: TimelineProps["onClipMenu"];
}

interface JoinDrag {
  // Index of the clip the dragged join leads into.
  index: number;
  pressBars: number;
  pressX: number;
  bars: number;
}

function readout(parts: string[]): string {
  return parts.join(" · ");
}

export const TimelinePanel = memo(function TimelinePanel(p: TimelineProps) {
  const [zoom, setZoom] = useState(1);
  const [width, setWidth] = useState(0);
  const [drag, setDrag] = useState<JoinDrag | null>(null);
  const [marker, setMarker] = useState<number | null>(null);
  const [armed, setArmed] = useState(false);
  const [lastOnTimeline, setLastOnTimeline] = useState<number | null>(null);
  const scroller = useRef<HTMLDivElement | null>(null);

  // The placement, with the dragged mix length for the join being dragged.
  const shownClips = useMemo(
    () => (drag === null ? p.clips : with_mix(p.clips, drag.index, drag.bars)),
    [p.clips, drag],
  );
  const placement = useMemo(() => place(shownClips, p.tracks), [shownClips, p.tracks]);
  // While a join is dragged the scale stays where it was at the press.
  const baseTotal = useMemo(() => place(p.clips, p.tracks).total, [p.clips, p.tracks]);
  const S = pixels_per_second(width, baseTotal, zoom);
  const laneWidth = Math.max(width, placement.total * S);

  useEffect(() => {
    const el = scroller.current;
    if (el === null) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver !== "function") return;
    const o = new ResizeObserver(() => setWidth(el.clientWidth));
    o.observe(el);
    return () => o.disconnect();
  }, []);

  // Every placed, analysed track's detail, asked for once.
  const asked = useRef(new Set<number>());
  useEffect(() => {
    for (const c of placement.clips) {
      const id = c.track.id;
      if (!c.track.analyzed || p.details.has(id) || asked.current.has(id)) continue;
      asked.current.add(id);
      p.requestDetail(id);
    }
  }, [placement, p.details, p.requestDetail]);

  useEffect(() => {
    if (p.selected !== null && p.clips.some((c) => c.trackId === p.selected)) setLastOnTimeline(p.selected);
  }, [p.selected, p.clips]);

  useEffect(() => {
    if (!armed) return;
    const t = setTimeout(() => setArmed(false), ARM_MS);
    return () => clearTimeout(t);
  }, [armed]);

  // Ctrl with the wheel over the lane zooms.
  useEffect(() => {
    const el = scroller.current;
    if (el === null) return;
    const wheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      setZoom((z) => clamp_tl_zoom(z * Math.exp(-e.deltaY * 0.012)));
    };
    el.addEventListener("wheel", wheel, { passive: false });
    return () => el.removeEventListener("wheel", wheel);
  }, []);

  const laneX = (clientX: number) => {
    const el = scroller.current;
    if (el === null) return 0;
    return clientX - el.getBoundingClientRect().left + el.scrollLeft;
  };

  const dragOver = (e: React.DragEvent) => {
    if (!carries_track(e.dataTransfer)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = Array.from(e.dataTransfer.types).includes("application/x-lumbra-clip") ? "move" : "copy";
    setMarker(marker_x(placement, time_at_x(laneX(e.clientX), S), S));
  };
  const dragLeave = (e: React.DragEvent) => {
    const to = e.relatedTarget as Node | null;
    if (to === null || !e.currentTarget.contains(to)) setMarker(null);
  };
  const drop = (e: React.DragEvent) => {
    setMarker(null);
    if (!carries_track(e.dataTransfer)) return;
    e.preventDefault();
    const id = dropped_id(e.dataTransfer);
    if (id === null || !p.tracks.has(id)) return;
    const next = insert_track(p.clips, placement, id, time_at_x(laneX(e.clientX), S));
    if (next !== null) p.onChange(next);
  };

  const anchor = anchor_of(lastOnTimeline, placement);
  const poolTracks = p.pool;
  const [similar, setSimilar] = useState<{ id: number; list: readonly Similar[] } | null>(null);
  useEffect(() => {
    if (anchor === null) return;
    let live = true;
    similar_tracks(anchor.id, 60).then(
      (list) => live && setSimilar({ id: anchor.id, list }),
      () => live && setSimilar({ id: anchor.id, list: [] }),
    );
    return () => {
      live = false;
    };
  }, [anchor?.id]);
  const suggestions = useMemo(
    () =>
      anchor === null
        ? []
        : next_after(anchor, poolTracks, p.clips, similar?.id === anchor.id ? similar.list : [], p.floor),
    [anchor, poolTracks, p.clips, similar, p.floor],
  );

  const addAfter = (s: Suggestion) => {
    if (anchor === null) return;
    p.onChange(insert_after(p.clips, anchor.id, s.track.id));
    setLastOnTimeline(s.track.id);
    p.onSelect(s.track.id);
  };

  const startOver = () => {
    if (armed) {
      setArmed(false);
      p.onChange([]);
    } else setArmed(true);
  };

  const { clips, details, floor, onChange, onSelect, onPlay, onClipMenu } = p;
  const actions = useMemo(
    (): Actions => ({ clips, details, floor, onChange, onSelect, onPlay, onClipMenu }),
    [clips, details, floor, onChange, onSelect, onPlay, onClipMenu],
  );
  const deckClip = placement.clips.find((c) => c.track.id === p.playerTrackId) ?? null;
  const parts = head_parts(placement, p.crateSize, clock);
  const empty = placement.clips.length === 0;

  return (
    <section className="tl" aria-label="Timeline">
      <header className="tl-head">
        <div className="tl-readout" data-testid="tl-readout">
          {readout(parts)}
        </div>
        <div className="tl-keys">
          {p.canSave && p.clips.length > 0 && (
            <>
              <ActionKey size="sm" label="Save as set" onClick={p.onSave} />
              <ActionKey size="sm" armed={armed} label={armed ? "Click again to clear" : "Start over"} onClick={startOver} />
            </>
          )}
          <ActionKey size="sm" label="Fit" disabled={zoom <= TL_ZOOM_MIN} onClick={() => setZoom(1)} />
          <ActionKey
            size="sm"
            label="−"
            aria-label="Zoom out"
            disabled={zoom <= TL_ZOOM_MIN}
            onClick={() => setZoom((z) => clamp_tl_zoom(z / TL_ZOOM_STEP))}
          />
          <ActionKey
            size="sm"
            label="+"
            aria-label="Zoom in"
            onClick={() => setZoom((z) => Math.min(TL_ZOOM_MAX, clamp_tl_zoom(z * TL_ZOOM_STEP)))}
          />
          <ActionKey
            size="sm"
            label={
              <>
                Close <kbd className="tl-hint">T</kbd>
              </>
            }
            aria-label="Close"
            onClick={p.onClose}
          />
        </div>
      </header>
      <div className="tl-body">
        <div className="tl-gutter">CH 1</div>
        <div
          className="tl-scroll"
          ref={scroller}
          onDragOver={dragOver}
          onDragEnter={dragOver}
          onDragLeave={dragLeave}
          onDrop={drop}
          data-testid="tl-lane"
        >
          <div className="tl-lane" style={{ width: laneWidth }}>
            {empty ? (
              <div className="tl-empty">Drop tracks here</div>
            ) : (
              <Lane
                placement={placement}
                S={S}
                a={actions}
                energy={p.energy}
                selected={p.selected}
                position={p.position}
                drag={drag}
                setDrag={setDrag}
                deckClip={deckClip}
              />
            )}
            {marker !== null && <div className="tl-marker" style={{ left: marker - 1 }} data-testid="tl-marker" />}
          </div>
        </div>
        {anchor !== null && suggestions.length > 0 && (
          <NextAfter anchor={anchor} suggestions={suggestions} onAdd={addAfter} onSelect={p.onSelect} onPlay={p.onPlay} />
        )}
      </div>
    </section>
  );
});

interface LaneProps {
  placement: Placement;
  S: number;
  a: Actions;
  energy: ReadonlyMap<number, number>;
  selected: number | null;
  position: number;
  drag: JoinDrag | null;
  setDrag: (d: JoinDrag | null) => void;
  deckClip: PlacedClip | null;
}

function Lane({ placement, S, a, energy, selected, position, drag, setDrag, deckClip }: LaneProps) {
  const points = useMemo(() => energy_points(placement, energy, S), [placement, energy, S]);
  const release = useCallback(
    (t: number) => {
      const hit = clip_at(placement, t);
      if (hit !== null) a.onPlay(hit.clip.track, hit.at);
    },
    [placement, a],
  );
  return (
    <>
      <Ruler placement={placement} S={S} deckClip={deckClip} position={position} onRelease={release} />
      {points.length > 0 && <Energy points={points} width={Math.max(1, placement.total * S)} />}
      {placement.clips.map((c) => (
        <ClipBlock
          key={c.index}
          clip={c}
          S={S}
          detail={a.details.get(c.track.id) ?? null}
          selected={selected === c.track.id}
          played={deckClip === c ? position : null}
          a={a}
        />
      ))}
      <Joins placement={placement} S={S} a={a} drag={drag} setDrag={setDrag} />
    </>
  );
}

const Joins = memo(function Joins({
  placement,
  S,
  a,
  drag,
  setDrag,
}: {
  placement: Placement;
  S: number;
  a: Actions;
  drag: JoinDrag | null;
  setDrag: (d: JoinDrag | null) => void;
}) {
  const X = (t: number) => t * S;
  return (
    <>
      {placement.clips.slice(1).map((c, i) => {
        const prev = placement.clips[i]!;
        const dragged = drag !== null && drag.index === c.index;
        return (
          <Join
            key={`join-${c.index}`}
            prev={prev}
            clip={c}
            S={S}
            X={X}
            a={a}
            dragged={dragged}
            dragBars={dragged ? drag.bars : null}
            onPress={(x) => setDrag({ index: c.index, pressBars: c.mixBars, pressX: x, bars: c.mixBars })}
            onMove={(x) => {
              if (drag === null) return;
              setDrag({ ...drag, bars: mix_drag(drag.pressBars, drag.pressX, x, S, prev.track.bpm).bars });
            }}
            onRelease={() => {
              if (drag === null) return;
              setDrag(null);
              if (drag.bars !== drag.pressBars) a.onChange(with_mix(a.clips, drag.index, drag.bars));
            }}
          />
        );
      })}
    </>
  );
});

function Ruler({
  placement,
  S,
  deckClip,
  position,
  onRelease,
}: {
  placement: Placement;
  S: number;
  deckClip: PlacedClip | null;
  position: number;
  onRelease: (t: number) => void;
}) {
  const [held, setHeld] = useState<number | null>(null);
  const rest = deckClip !== null ? (deckClip.start + position) * S : null;
  const x = held ?? rest;
  const ref = useRef<HTMLDivElement | null>(null);
  const local = (clientX: number) => {
    const el = ref.current;
    return el === null ? 0 : clamp_playhead(clientX - el.getBoundingClientRect().left, placement, S);
  };
  const down = (e: React.PointerEvent) => {
    if (placement.clips.length === 0 || e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setHeld(local(e.clientX));
  };
  const move = (e: React.PointerEvent) => {
    if (held !== null) setHeld(local(e.clientX));
  };
  const up = (e: React.PointerEvent) => {
    if (held === null) return;
    const at = local(e.clientX);
    setHeld(null);
    if (S > 0) onRelease(at / S);
  };
  return (
    <div className="tl-ruler" ref={ref} onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={() => setHeld(null)}>
      {ruler_marks(placement.total, S).map((t) => (
        <span key={t} className="tl-mark" style={{ left: t * S }}>
          {clock(t)}
        </span>
      ))}
      {x !== null && (
        <div className="tl-head-line" style={{ left: x }} data-testid="tl-playhead">
          {held !== null && <span className="tl-head-time">{clock(held / S)}</span>}
        </div>
      )}
    </div>
  );
}

function Energy({ points, width }: { points: { x: number; y: number }[]; width: number }) {
  const line = points.map((pt) => `${pt.x},${pt.y}`).join(" ");
  const first = points[0]!;
  const last = points[points.length - 1]!;
  const fill = `${first.x},${LANE_BOTTOM} ${line} ${last.x},${LANE_BOTTOM}`;
  return (
    <svg className="tl-energy" width={width} height={LANE_BOTTOM} aria-hidden="true">
      <defs>
        <linearGradient id="tl-energy-fill" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="var(--accent)" stopOpacity="0.32" />
          <stop offset="1" stopColor="var(--accent)" stopOpacity="0.02" />
        </linearGradient>
      </defs>
      <polygon points={fill} fill="url(#tl-energy-fill)" />
      <polyline points={line} fill="none" stroke="var(--accent)" strokeWidth="2" />
    </svg>
  );
}

const ClipBlock = memo(function ClipBlock({
  clip,
  S,
  detail,
  selected,
  played,
  a,
}: {
  clip: PlacedClip;
  S: number;
  detail: TrackDetail | null;
  selected: boolean;
  played: number | null;
  a: Actions;
}) {
  const { track } = clip;
  const left = clip.from * S;
  const width = Math.max(4, clip.to * S - left);
  const remove = () => a.onChange(remove_at(a.clips, clip.index));
  const key = (e: React.KeyboardEvent) => {
    if (e.key === "Backspace" || e.key === "Delete") {
      e.preventDefault();
      e.stopPropagation();
      remove();
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      e.stopPropagation();
      a.onSelect(track.id);
    }
  };
  const menu = (e: React.MouseEvent) => {
    e.preventDefault();
    a.onSelect(track.id);
    a.onClipMenu?.(e.clientX, e.clientY, track, [
      { label: "Play from the start", run: () => a.onPlay(track, 0) },
      { label: "Remove from the timeline", run: remove },
    ]);
  };
  const t0 = clip.from - clip.start;
  const t1 = clip.to - clip.start;
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={`${track.title}, ${track.artist}`}
      aria-pressed={selected}
      className={selected ? "tl-clip tl-selected" : "tl-clip"}
      style={{ left, width }}
      draggable
      onDragStart={(e) => start_track_drag(e.dataTransfer, track.id, true)}
      onClick={() => a.onSelect(track.id)}
      onDoubleClick={(e) => {
        const rect = e.currentTarget.getBoundingClientRect();
        a.onPlay(track, clip_time(clip, e.clientX - rect.left, rect.width));
      }}
      onKeyDown={key}
      onContextMenu={menu}
    >
      <div className="tl-clip-title">
        <Led on={track.key !== null} color={key_colour(track.key)} />
        <b>{track.title}</b>
      </div>
      <div className="tl-clip-meta">
        {track.bpm !== null && <span>{Math.round(track.bpm)}</span>}
        {track.key !== null && <span style={{ color: key_colour(track.key) }}>{track.key}</span>}
        <span className="tl-artist">{track.artist}</span>
      </div>
      {detail !== null && (
        <div className="tl-mini-box">
          <MiniWave
            width={Math.max(1, width - 12)}
            peaks={detail.peaks}
            cues={detail.cues}
            duration={track.duration ?? 0}
            t0={t0}
            t1={t1}
            played={played}
          />
        </div>
      )}
    </div>
  );
});

function Join({
  prev,
  clip,
  S,
  X,
  a,
  dragged,
  dragBars,
  onPress,
  onMove,
  onRelease,
}: {
  prev: PlacedClip;
  clip: PlacedClip;
  S: number;
  X: (t: number) => number;
  a: Actions;
  dragged: boolean;
  dragBars: number | null;
  onPress: (x: number) => void;
  onMove: (x: number) => void;
  onRelease: () => void;
}) {
  const compat = mix_compatibility(prev.track, clip.track, a.floor);
  const green = compat !== null && compat.keyDistance !== null;
  const collapsed = chip_collapsed(prev, clip, S, dragged);
  const out = a.details.get(prev.track.id);
  const into = a.details.get(clip.track.id);
  const handleW = Math.max(6, X(clip.mix));
  const outgoing = useMemo(() => (out ? { peaks: out.peaks, duration: prev.track.duration ?? 0 } : null), [out, prev.track.duration]);
  const incoming = useMemo(() => (into ? { peaks: into.peaks, duration: clip.track.duration ?? 0 } : null), [into, clip.track.duration]);
  return (
    <>
      <div
        className={collapsed ? "tl-chip tl-chip-led" : "tl-chip"}
        style={{ left: X(clip.start + clip.mix / 2) }}
        title={`${clip.mixBars} bars`}
      >
        <Led on color={green ? "var(--ok)" : "var(--warn)"} />
        {!collapsed &&
          (dragged ? (
            <span>{dragBars} BARS</span>
          ) : (
            <>
              <span>{tempo_text(prev.track.bpm, clip.track.bpm)}</span>
              {clip.track.key !== null && <span style={{ color: key_colour(clip.track.key) }}>{clip.track.key}</span>}
            </>
          ))}
      </div>
      <div
        className={dragged ? "tl-handle tl-dragging" : "tl-handle"}
        style={{ left: X(clip.start), width: handleW }}
        role="slider"
        aria-label={`Mix, ${clip.mixBars} bars: drag to change`}
        aria-valuemin={0}
        aria-valuemax={64}
        aria-valuenow={clip.mixBars}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          onPress(e.clientX);
        }}
        onPointerMove={(e) => dragged && onMove(e.clientX)}
        onPointerUp={() => dragged && onRelease()}
        onPointerCancel={() => dragged && onRelease()}
        data-testid={`tl-handle-${clip.track.id}`}
      >
        {outgoing !== null && incoming !== null && <MixPreview outgoing={outgoing} incoming={incoming} mix={clip.mix} width={Math.max(1, handleW - 2)} />}
      </div>
    </>
  );
}

function NextAfter({
  anchor,
  suggestions,
  onAdd,
  onSelect,
  onPlay,
}: {
  anchor: TrackInfo;
  suggestions: Suggestion[];
  onAdd: (s: Suggestion) => void;
  onSelect: (id: number) => void;
  onPlay: (track: TrackInfo, t: number) => void;
}) {
  const click = useCallback((id: number) => onSelect(id), [onSelect]);
  return (
    <aside className="tl-next" aria-label={`Next after ${anchor.title}`}>
      <div className="tl-next-head">
        <span className="tl-next-label">NEXT AFTER</span>
        <span className="tl-next-anchor">{anchor.title}</span>
      </div>
      {suggestions.map((s) => (
        <div
          key={s.track.id}
          className="tl-next-row"
          draggable
          onDragStart={(e) => start_track_drag(e.dataTransfer, s.track.id, false)}
          onClick={() => click(s.track.id)}
          onDoubleClick={() => onPlay(s.track, 0)}
        >
          <Led on={s.tier < 2} color={s.tier === 0 ? "var(--ok)" : "var(--warn)"} className={s.tier === 2 ? "tl-led-none" : undefined} />
          <span className="tl-next-title">{s.track.title}</span>
          <span className="tl-next-tempo">{tempo_text(anchor.bpm, s.track.bpm)}</span>
          <span className="tl-next-key" style={{ color: key_colour(s.track.key) }}>
            {s.track.key ?? ""}
          </span>
          <span className="tl-add" onDoubleClick={(e) => e.stopPropagation()}>
            <ActionKey
              size="sm"
              label="+"
              aria-label={`Add ${s.track.title} after ${anchor.title}`}
              onClick={(e) => {
                e.stopPropagation();
                onAdd(s);
              }}
            />
          </span>
        </div>
      ))}
    </aside>
  );
}
