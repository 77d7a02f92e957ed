// Where playback goes next: a step forward or back through a recording's tracklist, the timeline's
// clips or the list's rows; the arrow keys' seek; the moments auto-next and the timeline's
// auto-advance act. Pure, so each rule is tested on its own.
import type { Cues, TrackInfo } from "../bridge/records";
import { bars_to_seconds, type PlacedClip, type Placement } from "../mix/mix";
import { current_entry, recording_step_target, type TracklistEntry } from "./recording";
import type { TrackRow } from "./state";

// A step's outcome: seek the deck recording, or select a track (and scroll to its row) and play
// it from `start` (null: from its first cue).
export type StepTarget =
  | { kind: "seek"; time: number }
  | { kind: "play"; track: TrackInfo; start: number | null; row: number | null; clip: number | null };

export interface StepContext {
  // The deck recording's tracklist, when a recording is on deck.
  recording: readonly TracklistEntry[] | null;
  position: number;
  // The placement, when the timeline is shown.
  timeline: Placement | null;
  // The deck track, else the selected track.
  current: TrackInfo | null;
  rows: readonly TrackRow[];
}

export function placed_clip_of(placement: Placement, track_id: number): PlacedClip | undefined {
  return placement.clips.find((c) => c.track.id === track_id);
}

export function step_target(ctx: StepContext, direction: 1 | -1): StepTarget | null {
  if (ctx.recording !== null) {
    const time = recording_step_target(ctx.recording, ctx.position, direction);
    return time === null ? null : { kind: "seek", time };
  }
  const current = ctx.current;
  if (ctx.timeline !== null && current !== null) {
    const clips = ctx.timeline.clips;
    const at = clips.findIndex((c) => c.track.id === current.id);
    if (at >= 0) {
      const next = clips[at + direction];
      if (next === undefined) return null;
      return {
        kind: "play",
        track: next.track,
        start: next.mix / 2,
        row: row_of(ctx.rows, next.track.id),
        clip: at + direction,
      };
    }
  }
  const at = current === null ? -1 : row_of(ctx.rows, current.id);
  const row = at < 0 ? 0 : at + direction;
  const next = ctx.rows[row];
  if (next === undefined) return null;
  return { kind: "play", track: next.track, start: null, row, clip: null };
}

export function row_of(rows: readonly TrackRow[], id: number): number {
  return rows.findIndex((r) => r.track.id === id);
}

// Ctrl+← and the media key "previous": back to the start of a track more than 3 s in, else the step
// back. A recording steps back at once: its own step knows the 3 s rule per tracklist entry.
export function back_action(
  recording_on_deck: boolean,
  position: number,
): { kind: "seek"; time: 0 } | { kind: "step" } {
  if (!recording_on_deck && position > 3) return { kind: "seek", time: 0 };
  return { kind: "step" };
}

// The arrow keys' seek by 16 bars (4 with Shift): within the recording, within the track, or on a
// shown timeline across into the clip heard at the new time.
export type ArrowSeek =
  | { kind: "seek"; time: number }
  | { kind: "load"; track: TrackInfo; start: number };

export function arrow_seek(
  direction: 1 | -1,
  shift: boolean,
  ctx: {
    position: number;
    duration: number | null;
    recording: readonly TracklistEntry[] | null;
    track: TrackInfo | null;
    timeline: Placement | null;
  },
): ArrowSeek | null {
  const bars = shift ? 4 : 16;
  if (ctx.recording !== null) {
    const i = current_entry(ctx.recording, ctx.position);
    const d = bars_to_seconds(bars, ctx.recording[i]?.track.bpm ?? null);
    const t = Math.max(0, ctx.position + direction * d);
    return { kind: "seek", time: ctx.duration === null ? t : Math.min(t, ctx.duration) };
  }
  const track = ctx.track;
  if (track === null) return null;
  const d = bars_to_seconds(bars, track.bpm);
  const clip = ctx.timeline === null ? undefined : placed_clip_of(ctx.timeline, track.id);
  if (ctx.timeline !== null && clip !== undefined) {
    const t = Math.max(0, clip.start + ctx.position + direction * d);
    const other = ctx.timeline.clips.find((c) => c.from <= t && t < c.to);
    if (other !== undefined && other !== clip) {
      return { kind: "load", track: other.track, start: t - other.start };
    }
  }
  return { kind: "seek", time: Math.max(0, ctx.position + direction * d) };
}

// The point at which the timeline starts the next clip while the current one plays out: half the
// next clip's mix before the current clip's end, in the current track's own time.
export function advance_point(placement: Placement, track_id: number): number | null {
  const at = placement.clips.findIndex((c) => c.track.id === track_id);
  if (at < 0) return null;
  const here = placement.clips[at] as PlacedClip;
  const next = placement.clips[at + 1];
  if (next === undefined) return null;
  return here.end - here.start - next.mix / 2;
}

// Whether the position passed `r` between two samples less than a second apart (a seek across
// it is no crossing).
export function crossed(previous: number, current: number, r: number): boolean {
  return previous < r && r <= current && current - previous < 1;
}

// The first cue by slot, null without one.
export function first_cue(cues: Cues | null | undefined): number | null {
  for (const c of cues ?? []) if (c !== null) return c;
  return null;
}
