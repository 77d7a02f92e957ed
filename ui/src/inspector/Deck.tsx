// The deck row (play button and cue pads), the meters and the rating fader.
import { memo, useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";
import type { Cues } from "../bridge/records";
import { ContextMenu, LedMeter, MetalPlayButton, type MenuItem } from "../controls";
import { cue_time } from "../format";
import {
  CUE_COLOURS,
  CUE_TOOLTIP,
  cue_action,
  cue_label,
  cue_menu,
  fader_key,
  fader_value,
  ladder,
  play_state,
  rating_text,
  type CueAction,
} from "./deck";
import type { MeterReading } from "./meters";

export interface DeckRowProps {
  cues: Cues;
  loaded: boolean;
  playing: boolean;
  onPlay: () => void;
  onCue: (slot: number, action: CueAction) => void;
}

export function DeckRow({ cues, loaded, playing, onPlay, onCue }: DeckRowProps) {
  const [menu, set_menu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  return (
    <div className="ins-deck">
      <MetalPlayButton state={play_state(loaded, playing)} size={54} onClick={onPlay} />
      <div className="ins-pads">
        {cues.map((cue, i) => {
          const slot = i + 1;
          const set = cue !== null;
          return (
            <button
              key={slot}
              type="button"
              className={set ? "ins-pad set" : "ins-pad"}
              style={{ "--pad": CUE_COLOURS[i] } as CSSProperties}
              aria-label={cue_label(slot, set)}
              title={set ? CUE_TOOLTIP : undefined}
              onClick={(e) => onCue(slot, cue_action(e))}
              onContextMenu={(e) => {
                e.preventDefault();
                const items: MenuItem[] = [
                  { head: `CUE ${slot}` },
                  ...cue_menu(loaded, set).map((item) => ({ label: item.label, run: () => onCue(slot, item.action) })),
                ];
                set_menu({ x: e.clientX, y: e.clientY, items });
              }}
            >
              <span className="ins-pad-n">{slot}</span>
              {set && <span className="ins-pad-t">{cue_time(cue)}</span>}
            </button>
          );
        })}
      </div>
      {menu !== null && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => set_menu(null)} />}
    </div>
  );
}

export const Meter = memo(function Meter({ reading }: { reading: MeterReading }) {
  return (
    <div className="ins-meter" title={reading.tooltip}>
      <LedMeter label={reading.label} value={reading.value} hot={reading.hot} readout={reading.readout} />
    </div>
  );
});

export interface FaderProps {
  rating: number | null;
  onRate: (value: number) => void;
}

// The rating fader: a drag shows the value under the pointer and sets it on release; the keys set
// it at once. Its keys stop here, so the page's own keys (digits press cues) never see them.
export function RatingFader({ rating, onRate }: FaderProps) {
  const stored = rating ?? 0;
  const [drag, set_drag] = useState<number | null>(null);
  const slot = useRef<HTMLDivElement>(null);
  const value = drag ?? stored;

  const at = (e: PointerEvent) => {
    const rect = slot.current?.getBoundingClientRect();
    return rect === undefined ? stored : fader_value(e.clientX, rect.left, rect.width);
  };
  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    e.currentTarget.focus();
    set_drag(at(e));
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    if (drag !== null) set_drag(at(e));
  };
  const up = (e: PointerEvent<HTMLDivElement>) => {
    if (drag === null) return;
    const v = at(e);
    set_drag(null);
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    if (v !== stored) onRate(v);
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.metaKey || e.ctrlKey) return;
    const v = fader_key(e.key, e.code, stored);
    if (v === null) return;
    e.preventDefault();
    e.stopPropagation();
    if (v !== stored) onRate(v);
  };
  const marks = ladder(value);
  const ladder_row = (where: string) => (
    <span className={`ins-ladder ${where}`} aria-hidden="true">
      {marks.map((m, i) => (
        <span key={i} className={["tick", m.major ? "major" : "", m.lit ? "lit" : ""].filter(Boolean).join(" ")} />
      ))}
    </span>
  );
  return (
    <div className="ins-rating">
      <span className="ins-label">RATING</span>
      <div
        className="ins-fader"
        role="slider"
        tabIndex={0}
        aria-label="Rating"
        aria-valuemin={0}
        aria-valuemax={5}
        aria-valuenow={value}
        aria-valuetext={rating_text(value)}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={() => set_drag(null)}
        onKeyDown={key}
      >
        {ladder_row("above")}
        <span ref={slot} className="ins-slot">
          <span className="ins-fill" style={{ width: `${(value / 5) * 100}%` }} />
          <span className="ins-cap" style={{ left: `${(value / 5) * 100}%` }} />
        </span>
        {ladder_row("below")}
      </div>
      <span className="ins-readout">{value === 0 ? "" : `${value}/5`}</span>
    </div>
  );
}
