// A track record with every field at its empty value, overridden by the case at hand.
import type { TrackInfo } from "../../../src/bridge/records";

export function track(id: number, fields: Partial<TrackInfo> = {}): TrackInfo {
  return {
    id,
    path: `/music/${id}.mp3`,
    size: 1,
    title: `Track ${id}`,
    artist: "",
    genre: null,
    comment: null,
    tagBpm: null,
    tagKey: null,
    notes: null,
    tags: [],
    missing: false,
    analyzed: true,
    duration: 300,
    bpm: null,
    bpmConfidence: null,
    key: null,
    keyConfidence: null,
    lufs: null,
    brightness: null,
    onsetRate: null,
    cutoffHz: null,
    firstDownbeat: null,
    flag: null,
    played: false,
    cleared: false,
    rating: null,
    styles: [],
    bright: null,
    arousal: null,
    ...fields,
  };
}
