// The console: what is on deck, its zoomable waveform with the elapsed and total time, and the
// spectrum with the deck's tempo and key. It follows the deck track, or the deck recording with
// the marks of its tracklist.
import { memo, useEffect, useMemo, useRef } from "react";
import { player_load, player_seek } from "../bridge/commands";
import type { DetailWaveform, TrackDetail, TrackInfo } from "../bridge/records";
import type { WaveformPicture } from "./draw";
import { ScrubGatherer } from "./scrub";
import { Spectrum } from "./Spectrum";
import { length } from "../format";
import { ActionKey } from "../controls";
import { key_colour } from "../mix/mix";
import { Waveform } from "./Waveform";
import {
  ZOOM_IN,
  ZOOM_OUT,
  time_at,
  view_window,
  wheel_zoom_factor,
  zoom_text,
} from "./wavegeom";
import "./console.css";

export const WAVE_HEIGHT = 56;

export interface DeckRecording {
  id: number;
  name: string;
  waveform: DetailWaveform | null;
  // The player's duration, else the recording's, else 0.
  duration: number;
  entryStarts: readonly number[];
  // The current tracklist entry: its track, or null between entries.
  current: TrackInfo | null;
}

export interface ConsoleProps {
  recording: DeckRecording | null;
  track: TrackInfo | null;
  detail: TrackDetail | null;
  hires: DetailWaveform | null;
  // The deck track is the player's track.
  loaded: boolean;
  position: number;
  zoom: number;
  // A zoom step by this factor, applied to the page's zoom as it is when the step arrives: the
  // console may be drawn a render behind, and a second click before that render would otherwise
  // repeat the first one's value.
  onZoomBy: (factor: number) => void;
  error: string | null;
  onError?: (text: string) => void;
}

const NO_CUES: readonly (number | null)[] = [];
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function now_lines(p: ConsoleProps): [string, string] {
  const first = p.recording?.name ?? p.track?.title ?? "No track";
  let second = "";
  if (p.error !== null && p.error !== "") second = p.error;
  else if (p.recording !== null) second = p.recording.current === null ? "" : `${p.recording.current.title} · ${p.recording.current.artist}`;
  else second = p.track?.artist ?? "";
  return [first, second];
}

export const Console = memo(function Console(props: ConsoleProps) {
  const { recording, track, detail, hires, loaded, position, zoom } = props;
  const playing = recording !== null || loaded;
  const duration = recording !== null ? recording.duration : (track?.duration ?? 0);
  const hasDuration = duration > 0;
  const elapsed = playing ? position : 0;
  const view = view_window(duration, zoom, playing ? position : 0);
  const long = recording !== null;

  const picture = useMemo((): WaveformPicture | null => {
    if (recording !== null) {
      const wf = recording.waveform;
      if (wf === null || !(recording.duration > 0)) return null;
      return {
        peaks: wf.peaks,
        envelope: wf.envelope.length > 0 ? wf.envelope : null,
        detail: null,
        duration: recording.duration,
        view,
        position,
        bpm: null,
        firstDownbeat: null,
        cues: NO_CUES,
        marks: recording.entryStarts,
      };
    }
    if (track === null || detail === null || !(duration > 0)) return null;
    return {
      peaks: detail.peaks,
      envelope: detail.envelope,
      detail: hires,
      duration,
      view,
      position: loaded ? position : 0,
      bpm: track.bpm,
      firstDownbeat: track.firstDownbeat,
      cues: detail.cues,
    };
  }, [recording, track, detail, hires, loaded, position, duration, view.start, view.end]);

  // The latest inputs, for the wheel and the scrub timer, which outlive a render.
  const live = useRef({ props, view, duration, playing });
  live.current = { props, view, duration, playing };

  const fail = (reason: unknown) => live.current.props.onError?.(String(reason));
  const gatherer = useMemo(
    () =>
      new ScrubGatherer((sum) => {
        const { props: p, duration: d, playing: on } = live.current;
        if (!on || !(d > 0)) return;
        player_seek(clamp(p.position + sum, 0, d)).catch(fail);
      }),
    [],
  );
  useEffect(() => () => gatherer.cancel(), [gatherer]);

  const canvas = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const el = canvas.current;
    if (el === null) return;
    const wheel = (e: WheelEvent) => {
      const { props: p, view: v, playing: on } = live.current;
      e.preventDefault();
      const width = el.clientWidth;
      if (e.ctrlKey) p.onZoomBy(wheel_zoom_factor(e.deltaY, true));
      else if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
        if (on && width > 0) gatherer.add((e.deltaX / width) * Math.max(0.001, v.end - v.start));
      } else p.onZoomBy(wheel_zoom_factor(e.deltaY, false));
    };
    el.addEventListener("wheel", wheel, { passive: false });
    return () => el.removeEventListener("wheel", wheel);
  }, [gatherer, picture !== null]);

  const click = (e: React.MouseEvent<HTMLCanvasElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    if (!hasDuration || rect.width <= 0) return;
    const t = clamp(time_at(e.clientX - rect.left, rect.width, view), 0, duration);
    if (recording !== null || loaded) player_seek(t).catch(fail);
    else if (track !== null) player_load(track.id, t, true).catch(fail);
  };

  const [line1, line2] = now_lines(props);
  const eqTrack = recording !== null ? recording.current : track;
  return (
    <section className="console" aria-label="Console">
      <div className="console-now">
        <div className="console-title">{line1}</div>
        <div className={props.error ? "console-sub console-error" : "console-sub"}>{line2}</div>
      </div>
      <div className="console-sep" />
      <div className="console-wave">
        <span className="console-time" aria-label="Elapsed">
          {length(elapsed, long)}
        </span>
        <div className="console-area">
          {picture !== null && (
            <Waveform
              picture={picture}
              height={WAVE_HEIGHT}
              canvasRef={(c) => (canvas.current = c)}
              onClick={click}
              data-testid="console-wave"
            />
          )}
        </div>
        <div className="console-zoom">
          <ActionKey size="sm" className="console-key" label="+" aria-label="Zoom in" onClick={() => props.onZoomBy(ZOOM_IN)} />
          <span className="console-readout">{zoom_text(zoom)}</span>
          <ActionKey size="sm" className="console-key" label="−" aria-label="Zoom out" onClick={() => props.onZoomBy(ZOOM_OUT)} />
        </div>
        <span className="console-time" aria-label="Total">
          {hasDuration ? length(duration, long) : "–"}
        </span>
      </div>
      <div className="console-sep" />
      <div className="console-eq">
        <Spectrum rows={8} pitch={7} className="console-spectrum" />
        <div className="console-deck">
          <span className="console-bpm">{eqTrack?.bpm != null ? Math.round(eqTrack.bpm) : "–"}</span>
          <span className="console-key-text" style={{ color: key_colour(eqTrack?.key ?? null) }}>
            {eqTrack?.key ?? ""}
          </span>
        </div>
      </div>
    </section>
  );
});
