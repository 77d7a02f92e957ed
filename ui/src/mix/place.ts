// How a running order lays out in time: each clip overlaps the one before it by its mix.
import type { TimelineClip, TrackInfo } from "../bridge/records";

// Four beats to the bar; without a tempo, 16 bars count as 15 s.
export function bars_to_seconds(bars: number, bpm: number | null | undefined): number {
  if (bpm == null || bpm <= 0) return (bars / 16) * 15;
  return (bars * 4 * 60) / bpm;
}

export interface PlacedClip {
  // Position of the clip in the clip list the placement was made from.
  index: number;
  track: TrackInfo;
  mixBars: number;
  // Seconds this clip overlaps the one before it.
  mix: number;
  start: number;
  end: number;
  // The stretch of the set's time line this clip is the one heard: from the middle of its mix in
  // to the middle of the next clip's mix in.
  from: number;
  to: number;
}

export interface Placement {
  clips: PlacedClip[];
  total: number;
}

const DEFAULT_MIX_BARS = 32;

// Clips whose track is unknown, missing or without a length are left out.
export function place(
  clips: readonly TimelineClip[],
  tracks: ReadonlyMap<number, TrackInfo>,
): Placement {
  const placed: PlacedClip[] = [];
  clips.forEach((clip, index) => {
    const track = tracks.get(clip.trackId);
    if (track === undefined || track.missing || !track.duration) return;
    const duration = track.duration;
    const prev = placed[placed.length - 1];
    let mixBars = 0;
    let mix = 0;
    let start = 0;
    if (prev !== undefined) {
      mixBars = clip.mixBars ?? DEFAULT_MIX_BARS;
      const prev_duration = prev.track.duration as number;
      mix = Math.min(bars_to_seconds(mixBars, prev.track.bpm), prev_duration / 2, duration / 2);
      start = prev.end - mix;
      prev.to = start + mix / 2;
    }
    const end = start + duration;
    placed.push({ index, track, mixBars, mix, start, end, from: start + mix / 2, to: end });
  });
  return { clips: placed, total: placed[placed.length - 1]?.end ?? 0 };
}
