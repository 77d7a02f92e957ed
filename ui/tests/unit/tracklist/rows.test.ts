import { describe, expect, it } from "vitest";
import { EMPTY_FILTER, type Filter } from "../../../src/filter/filter";
import {
  DEFAULT_SORT,
  build_rows,
  heading_bpm,
  heading_label,
  next_sort,
  sort_tracks,
  type ListRow,
  type Sort,
  type View,
} from "../../../src/tracklist/rows";
import { crate, source, track } from "./tracks";

const ids = (tracks: { id: number }[]) => tracks.map((t) => t.id);
// Rows as short texts: "#name:count" for a heading, the id for a track (with "@time").
const shape = (rows: ListRow[]) =>
  rows.map((r) =>
    r.kind === "heading" ? `#${r.name}:${r.tracks.length}` : r.time === null ? r.track.id : `${r.track.id}@${r.time}`,
  );

describe("sort_tracks", () => {
  const tracks = [
    track(1, { bpm: 128, key: "10B", artist: "", title: "delta", rating: 3, duration: 200 }),
    track(2, { bpm: null, key: "2A", artist: "Bo", title: "alpha", rating: null, duration: null }),
    track(3, { bpm: 120, key: null, artist: "Al", title: "charlie", rating: 5, duration: 100 }),
    track(4, { bpm: null, key: "10A", artist: "", title: "bravo", rating: 3, duration: 300 }),
    track(5, { bpm: 124, key: "2A", artist: "Al", title: "echo", rating: null, duration: 250 }),
  ];
  it.each<[Sort, number[]]>([
    [{ key: "added", desc: false }, [1, 2, 3, 4, 5]],
    [{ key: "bpm", desc: false }, [3, 5, 1, 2, 4]],
    [{ key: "bpm", desc: true }, [1, 5, 3, 2, 4]],
    [{ key: "key", desc: false }, [2, 5, 4, 1, 3]],
    [{ key: "artist", desc: false }, [3, 5, 2, 1, 4]],
    [{ key: "artist", desc: true }, [2, 5, 3, 1, 4]],
    [{ key: "title", desc: false }, [2, 4, 3, 1, 5]],
    [{ key: "rating", desc: true }, [3, 4, 1, 2, 5]],
    [{ key: "length", desc: false }, [3, 1, 5, 4, 2]],
  ])("%j", (sort, order) => {
    expect(ids(sort_tracks(tracks, sort))).toEqual(order);
  });
  it("leaves the given list alone", () => {
    const copy = [...tracks];
    sort_tracks(tracks, { key: "bpm", desc: true });
    expect(tracks).toEqual(copy);
  });
});

describe("the heading cycle", () => {
  const clicks = (key: "rating" | "title", n: number) => {
    const seen: Sort[] = [];
    let sort = DEFAULT_SORT;
    for (let i = 0; i < n; i++) seen.push((sort = next_sort(sort, key)));
    return seen;
  };
  it("starts RATING descending and the others ascending, then reverses, then returns", () => {
    expect(clicks("rating", 3)).toEqual([{ key: "rating", desc: true }, { key: "rating", desc: false }, DEFAULT_SORT]);
    expect(clicks("title", 3)).toEqual([{ key: "title", desc: false }, { key: "title", desc: true }, DEFAULT_SORT]);
  });
  it("makes another heading active in its starting direction", () => {
    expect(next_sort({ key: "title", desc: true }, "rating")).toEqual({ key: "rating", desc: true });
    expect(next_sort({ key: "rating", desc: false }, "bpm")).toEqual({ key: "bpm", desc: false });
  });
  it("names the active heading's direction", () => {
    expect(heading_label({ key: "bpm", desc: false }, "bpm", "BPM")).toBe("BPM, ascending");
    expect(heading_label({ key: "bpm", desc: true }, "bpm", "BPM")).toBe("BPM, descending");
    expect(heading_label({ key: "bpm", desc: true }, "key", "KEY")).toBe("KEY");
  });
});

describe("build_rows", () => {
  const f = (fields: Partial<Filter> = {}): Filter => ({ ...EMPTY_FILTER, ...fields });
  const rows = (src: ReturnType<typeof source>, view: View, filter = f(), sort = DEFAULT_SORT, similar: Map<number, number> | null = null) =>
    shape(build_rows(src, { view, filter, sort, similar }));

  const sectioned = crate(1, {
    sections: [
      { id: 1, name: "House", trackIds: [1, 2] },
      { id: 2, name: "Peak", trackIds: [3] },
    ],
    loose: [4],
  });
  const library = [
    track(1, { bpm: 122 }),
    track(2, { bpm: 124.4 }),
    track(3, { bpm: 130 }),
    track(4, { bpm: 126, flag: "check" }),
    track(5, { missing: true }),
    track(6, { cleared: true }),
    track(7, {}),
  ];

  it("lists the library's own views", () => {
    const src = source(library, [sectioned]);
    expect(rows(src, { kind: "all" })).toEqual([1, 2, 3, 4, 6, 7]);
    expect(rows(src, { kind: "inbox" })).toEqual([7]);
    expect(rows(src, { kind: "flagged" }, f({ hideFlagged: true }))).toEqual([4]);
    expect(rows(src, { kind: "all" }, f({ hideFlagged: true }))).toEqual([1, 2, 3, 6, 7]);
  });

  it("keeps a section's heading at 0 tracks when the filter empties it, and puts loose tracks under Unsorted", () => {
    const src = source(library, [sectioned]);
    expect(rows(src, { kind: "crate", id: 1 })).toEqual(["#House:2", 1, 2, "#Peak:1", 3, "#Unsorted:1", 4]);
    expect(rows(src, { kind: "crate", id: 1 }, f({ bpm: "120-125" }))).toEqual(["#House:2", 1, 2, "#Peak:0", "#Unsorted:0"]);
    expect(rows(src, { kind: "crate", id: 1 }, f(), { key: "bpm", desc: true })).toEqual([3, 4, 2, 1]);
  });

  it("groups a crate without sections by roles once one track carries one", () => {
    const tracks = [track(1), track(2, { tags: ["deep", "banger"] }), track(3, { tags: ["closer", "opener"] }), track(4)];
    const flat = crate(2, { loose: [1, 4] });
    const roles = crate(3, { loose: [1, 2, 3, 4] });
    const src = source(tracks, [flat, roles]);
    expect(rows(src, { kind: "crate", id: 2 })).toEqual([1, 4]);
    expect(rows(src, { kind: "crate", id: 3 })).toEqual(["#opener:1", 3, "#banger:1", 2, "#Unsorted:2", 1, 4]);
    expect(rows(src, { kind: "crate", id: 9 })).toEqual([]);
  });

  it("lists a saved set per clip, missing tracks left out", () => {
    const src = source(library, [], {
      savedSets: [{ id: 1, name: "S", crateId: null, createdAt: 0, clips: [3, 5, 1, 3].map((trackId) => ({ trackId, mixBars: null })) }],
    });
    expect(rows(src, { kind: "saved", id: 1 })).toEqual([3, 1, 3]);
    expect(rows(src, { kind: "saved", id: 1 }, f(), { key: "bpm", desc: false })).toEqual([1, 3, 3]);
  });

  it("lists a recording's tracklist with times, sorted without them", () => {
    const src = source(library);
    src.recordings = [
      {
        id: 1, path: "/r.wav", name: "r", folderId: null, archived: false, duration: 900, recordedAt: 0, matchedAt: 1,
        tracks: [
          { trackId: 3, heardFrom: 10, leadsFrom: 4, heardUntil: 300, rate: 1, trackAt: 0 },
          { trackId: 99, heardFrom: 200, leadsFrom: null, heardUntil: 400, rate: 1, trackAt: 0 },
          { trackId: 1, heardFrom: 290, leadsFrom: null, heardUntil: 600, rate: 1, trackAt: 0 },
        ],
      },
    ];
    expect(rows(src, { kind: "recording", id: 1 })).toEqual(["3@4", "1@290"]);
    expect(rows(src, { kind: "recording", id: 1 }, f(), { key: "bpm", desc: false })).toEqual([1, 3]);
  });

  it("orders by likeness, anchor first, while the scores are there and the sort is the view's", () => {
    const tracks = [1, 2, 3, 4].map((id) => track(id));
    const src = source(tracks);
    const like = f({ like: { mode: "sound", id: 2 } });
    const scores = new Map([[1, 50], [4, 90]]);
    expect(rows(src, { kind: "all" }, like, DEFAULT_SORT, scores)).toEqual([2, 4, 1]);
    expect(rows(src, { kind: "all" }, like, { key: "title", desc: true }, scores)).toEqual([4, 2, 1]);
    expect(rows(src, { kind: "all" }, like, DEFAULT_SORT, null)).toEqual([2]);
  });

  it("gives the rows of the tracks a reload left alone back as they were, and new ones for the others", () => {
    const tracks = [1, 2, 3, 4].map((id) => track(id));
    const input = { view: { kind: "all" } as View, filter: f(), sort: DEFAULT_SORT, similar: null };
    const before = build_rows(source(tracks), input);
    const changed = tracks.map((t) => (t.id === 3 ? { ...t, bpm: 128 } : t));
    const after = build_rows(source(changed), input);
    expect(after.map((r, i) => r === before[i])).toEqual([true, true, false, true]);
    expect(after[2]).toEqual({ kind: "track", track: changed[2], time: null });
    // Another order: every row shows its own track.
    const sorted = build_rows(source(changed), { ...input, sort: { key: "title", desc: true } });
    expect(sorted.map((r) => (r.kind === "track" ? r.track : null))).toEqual([...changed].reverse());
  });
});

describe("heading_bpm", () => {
  it.each([
    [[124.4, 123.6], "124 BPM"],
    [[122, 130.2, null], "122–130 BPM"],
    [[null], ""],
    [[], ""],
  ])("%j gives %j", (bpms, text) => {
    expect(heading_bpm(bpms.map((bpm, i) => track(i, { bpm })))).toBe(text);
  });
});
