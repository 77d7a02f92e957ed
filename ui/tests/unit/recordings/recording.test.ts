// A recording's tracklist from the back end's record: which entries count, where each starts,
// which one plays, the copied text and the view's header.
import { describe, expect, it } from "vitest";
import type { Recording, RecordingTrack } from "../../../src/bridge/records";
import {
  DerivedCache,
  current_entry,
  header_line,
  initial_state,
  recording_title,
  tracklist,
  tracklist_text,
  view_title,
  type PageState,
} from "../../../src/shell";
import { library, track } from "../shell/library";

const lib = library([
  track(1, { artist: "Artist", title: "Title" }),
  track(2, { artist: "", title: "Title" }),
  track(3, { artist: "Kessler & Dunn", title: "Paper Suns" }),
]);
const byId = new Map(lib.tracks.map((t) => [t.id, t]));

const entry = (trackId: number | null, heardFrom: number, heardUntil: number, leadsFrom: number | null = null): RecordingTrack => ({
  trackId,
  heardFrom,
  leadsFrom,
  heardUntil,
  rate: 1,
  trackAt: 0,
});

function recording(fields: Partial<Recording> = {}): Recording {
  return {
    id: 7,
    path: "/rec/Set 2026-06-20 23.10.wav",
    name: "Set 2026-06-20 23.10",
    folderId: null,
    archived: false,
    duration: 4800,
    recordedAt: 0,
    matchedAt: 1,
    tracks: [],
    ...fields,
  };
}

describe("the tracklist", () => {
  it("keeps the entries naming library tracks, from where they lead in, else where they are heard", () => {
    const r = recording({
      tracks: [entry(1, 4.2, 395, 0), entry(null, 380, 420), entry(99, 400, 700), entry(3, 790, 1204)],
    });
    expect(tracklist(r, byId).map((e) => [e.track.id, e.time, e.until])).toEqual([
      [1, 0, 395],
      [3, 790, 1204],
    ]);
  });

  // One entry heard from 100 s to 400 s.
  const one = tracklist(recording({ tracks: [entry(1, 100, 400)] }), byId);
  it.each<[string, number, number]>([
    ["0.6 s before its time", 99.4, -1],
    ["0.5 s before its time", 99.5, 0],
    ["20 s past its end", 420, 0],
    ["29.9 s past its end", 429.9, 0],
    ["31 s past its end", 431, -1],
  ])("%s the entry is current or not", (_, position, current) => {
    expect(current_entry(one, position)).toBe(current);
  });
});

describe("the copied tracklist", () => {
  it.each<[string, Recording, string]>([
    [
      "a recording of 1 h 20 min writes hours, and no dash without an artist",
      recording({ duration: 4800, tracks: [entry(1, 2, 300, 0), entry(2, 3912, 4300)] }),
      "0:00:00 Artist – Title\n1:05:12 Title",
    ],
    [
      "a recording of 25 minutes writes minutes and seconds",
      recording({ duration: 1500, tracks: [entry(3, 750, 1100)] }),
      "12:30 Kessler & Dunn – Paper Suns",
    ],
    [
      "entries of tracks no longer in the library are left out",
      recording({ duration: 1500, tracks: [entry(42, 0, 300), entry(2, 61, 400)] }),
      "1:01 Title",
    ],
    ["an unknown length counts as short", recording({ duration: null, tracks: [entry(2, 3700, 3900)] }), "61:40 Title"],
    ["an empty tracklist copies nothing", recording({ tracks: [] }), ""],
  ])("%s", (_, r, text) => {
    expect(tracklist_text(tracklist(r, byId), (r.duration ?? 0) >= 3600)).toBe(text);
  });
});

describe("the recording view's header", () => {
  const state = (r: Recording, matching?: number): PageState => ({
    ...initial_state({ autoNext: true }),
    library: lib,
    view: { kind: "recording", id: r.id },
    recordings: [r],
    matching: new Map(matching === undefined ? [] : [[r.path, matching]]),
  });
  it.each<[string, Recording, number | undefined, string, string | null]>([
    ["matched, over an hour", recording({ tracks: [entry(1, 0, 300), entry(3, 400, 700)] }), undefined, "RECORDING · 1:20:00 · 2 TRACKS", null],
    ["never matched: no count", recording({ duration: 2710.25, matchedAt: null }), undefined, "RECORDING · 45:10", null],
    ["being matched", recording({ duration: 2710.25, matchedAt: null }), 0.3, "RECORDING · 45:10", " MATCHING 30%"],
    ["without a length", recording({ duration: null, tracks: [] }), undefined, "RECORDING · 0 TRACKS", null],
  ])("%s", (_, r, matching, line, progress) => {
    const s = state(r, matching);
    expect(header_line(s, new DerivedCache().get(s))).toEqual({ line, matching: progress });
  });

  it.each<[string, string, string]>([
    // A default take name holds a dot; it stays part of the title.
    ["/rec/Set 2026-06-20 23.10.wav", "Set 2026-06-20 23.10", "Set 2026-06-20 23.10"],
    ["/rec/Warm-up.test.WAV", "Warm-up.test", "Warm-up.test"],
    ["/rec/.wav", "", ".wav"],
  ])("%s is titled %j", (path, name, title) => {
    expect(recording_title({ path, name })).toBe(title);
    const s = state(recording({ path, name }));
    expect(view_title(s, new DerivedCache().get(s))).toBe(title);
  });
});
