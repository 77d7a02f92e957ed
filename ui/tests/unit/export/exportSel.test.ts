import { describe, expect, it } from "vitest";
import type { SavedSet, Stick, TrackInfo } from "../../../src/bridge/records";
import {
  available,
  INDEX_PAGES,
  INDEX_WARNING,
  initial_choice,
  NO_CHOICE,
  on_it_now,
  pool,
  replaces_rekordbox,
  selection,
  summary,
  tag_counts,
  top_names,
  track_pages,
  track_row_bytes,
  type Catalogue,
  type Choice,
} from "../../../src/export/exportSel";
import { crate, track } from "../shell/library";

const GB = 1e9;

function stick(fields: Partial<Stick> = {}): Stick {
  return {
    name: "STICK",
    path: "/Volumes/STICK",
    format: "MS-DOS (FAT32)",
    fat32: true,
    size: 32 * GB,
    free: 32 * GB,
    holds: "empty",
    last: null,
    ...fields,
  };
}

const saved = (id: number, trackIds: number[]): SavedSet => ({
  id,
  name: `Set ${id}`,
  crateId: null,
  createdAt: 0,
  clips: trackIds.map((trackId, i) => ({ trackId, start: i * 300, mixBars: 16 }) as SavedSet["clips"][number]),
});

// Six tracks of 1 GB; track 6 is missing. Crate 1 (folder "Fri") holds 1–2, crate 2 holds 3,
// crate 3 is archived and holds 4; set 1 plays 5; tracks 2 and 6 carry "warm".
function catalogue(sizes = 1 * GB): Catalogue {
  const t = (id: number, f: Partial<TrackInfo> = {}) => track(id, { size: sizes, ...f });
  return {
    tracks: [t(1), t(2, { tags: ["warm", "deep"] }), t(3), t(4), t(5, { tags: ["deep"] }), t(6, { missing: true, tags: ["warm"] })],
    crates: [
      crate(1, "Friday · 2026-06-21", { folderId: 7, sections: [{ id: 1, name: "A", trackIds: [1] }], loose: [2] }),
      crate(2, "Warm-up", { loose: [3] }),
      crate(3, "Old", { archived: true, loose: [4] }),
    ],
    folders: [{ id: 7, name: "Fri" }],
    savedSets: [saved(1, [5])],
  };
}

const choose = (f: Partial<{ crates: number[]; sets: number[]; tags: string[]; library: boolean }>): Choice => ({
  crates: new Set(f.crates ?? []),
  sets: new Set(f.sets ?? []),
  tags: new Set(f.tags ?? []),
  library: f.library ?? false,
});

describe("the export selection", () => {
  const cat = catalogue();
  const present = pool(cat.tracks);

  it("counts each tag over the tracks still on disk, sorted by tag", () => {
    expect(tag_counts(present)).toEqual([
      { tag: "deep", count: 2 },
      { tag: "warm", count: 1 },
    ]);
  });

  it.each([
    { name: "a crate in a section and loose", c: { crates: [1] }, ids: [1, 2], tops: ["Fri"] },
    { name: "an archived crate selects nothing", c: { crates: [3] }, ids: [], tops: [] },
    { name: "a set's clips", c: { sets: [1] }, ids: [5], tops: ["Sets"] },
    { name: "a tag, never a missing track", c: { tags: ["warm"] }, ids: [2], tops: ["Tags"] },
    { name: "the library", c: { library: true }, ids: [1, 2, 3, 4, 5], tops: ["Library"] },
    { name: "all kinds", c: { sets: [1], crates: [2, 1], tags: ["deep"] }, ids: [1, 2, 3, 5], tops: ["Sets", "Fri", "Warm-up", "Tags"] },
  ])("$name", ({ c, ids, tops }) => {
    const sel = selection(cat, present, choose(c), null);
    expect(sel.tracks.map((t) => t.id)).toEqual(ids);
    expect(sel.bytes).toBe(ids.length * GB);
    expect(top_names(cat, choose(c))).toEqual(tops);
  });

  it.each([
    { name: "our export's used space counts as free", s: stick({ holds: "lumbra", size: 12 * GB, free: 2 * GB }), gb: 11, room: 12 * GB, ready: true },
    { name: "too big for it", s: stick({ holds: "lumbra", size: 12 * GB, free: 2 * GB }), gb: 13, room: 12 * GB, ready: false },
    { name: "another export's space does not", s: stick({ holds: "rekordbox", size: 12 * GB, free: 2 * GB }), gb: 3, room: 2 * GB, ready: false },
    { name: "exFAT is never ready", s: stick({ format: "ExFAT", fat32: false }), gb: 1, room: 32 * GB, ready: false },
    { name: "without a stick the space is unlimited but nothing is ready", s: null, gb: 1000, room: Infinity, ready: false },
  ])("$name", ({ s, gb, room, ready }) => {
    const big = catalogue(gb * GB);
    const sel = selection(big, pool(big.tracks), choose({ crates: [2] }), s);
    expect(available(s)).toBe(room);
    expect(sel.tooBig).toBe(gb * GB > room);
    expect(sel.ready).toBe(ready);
  });

  it("is not ready with nothing selected", () => {
    expect(selection(cat, present, choose({ crates: [3] }), stick()).ready).toBe(false);
  });

  it.each([
    { holds: "rekordbox" as const, replace: true },
    { holds: "lumbra" as const, replace: false },
    { holds: "empty" as const, replace: false },
  ])("replaces only a stick holding $holds when it is rekordbox", ({ holds, replace }) => {
    expect(replaces_rekordbox(stick({ holds }))).toBe(replace);
  });

  it.each([
    { name: "nothing", c: {}, text: "Nothing picked" },
    { name: "every kind", c: { sets: [1], crates: [1, 2], tags: ["a", "b", "c"], library: true }, text: "1 set · 2 crates · 3 tags · whole library" },
    // An archived crate opened from its own menu counts though it selects no track.
    { name: "an archived crate", c: { crates: [3] }, text: "1 crate" },
  ])("summary of $name", ({ c, text }) => {
    expect(summary(choose(c))).toBe(text);
  });

  it.each([
    { name: "from a crate's menu: only that crate", given: { crates: [2], sets: [] }, crates: [2], sets: [] },
    { name: "from a set's menu: only that set", given: { crates: [], sets: [1] }, crates: [], sets: [1] },
    { name: "with nothing given: every unarchived crate and saved set", given: { crates: [], sets: [] }, crates: [1, 2], sets: [1] },
  ])("opening $name", ({ given, crates, sets }) => {
    const c = initial_choice(cat, given);
    expect([...c.crates]).toEqual(crates);
    expect([...c.sets]).toEqual(sets);
    expect(c.tags.size).toBe(0);
    expect(c.library).toBe(false);
  });

  it.each([
    { name: "not FAT32", s: stick({ fat32: false }), tops: [], lines: ["The XDJ-700 needs FAT32. Erase this stick as MS-DOS (FAT32) in Disk Utility first."] },
    { name: "empty", s: stick(), tops: [], lines: ["No export."] },
    {
      name: "rekordbox",
      s: stick({ holds: "rekordbox" }),
      tops: [],
      lines: ["A Rekordbox export. It will be renamed to PIONEER.rekordbox-… and kept, not deleted."],
    },
    {
      name: "ours without a record",
      s: stick({ holds: "lumbra" }),
      tops: [],
      lines: ["An earlier tavik export. Writing replaces its playlists; audio already there is reused."],
    },
    {
      name: "ours with names that go",
      s: stick({ holds: "lumbra", last: { date: "2026-06-21", tracks: 212, top: ["Friday · 2026-06-21", "Warm-up", "Tags", "Sets"] } }),
      tops: ["Warm-up", "Sets"],
      lines: [
        "tavik export from 21 Jun, 212 tracks. Writing replaces its playlists; audio already there is reused.",
        "No longer on the stick after this: Friday, Tags",
      ],
    },
  ])("on it now: $name", ({ s, tops, lines }) => {
    const cat2 = { ...cat, crates: [crate(1, "Warm-up")], folders: [] };
    const c = choose({ crates: tops.includes("Warm-up") ? [1] : [], sets: tops.includes("Sets") ? [1] : [] });
    const sel = selection(cat2, pool(cat2.tracks), c, s);
    expect(on_it_now(s, sel.gone).map((l) => l.text)).toEqual(lines);
  });

  it("chooses nothing from an empty choice", () => {
    expect(selection(cat, present, NO_CHOICE, stick()).tracks).toEqual([]);
  });
});

describe("the track table's length", () => {
  // Row sizes as the stick writer lays the rows out (measured on its own database images).
  it.each([
    { name: "an ASCII row", f: { title: "Song", artist: "A", path: "/m/x.mp3" }, bytes: 264 },
    {
      name: "UTF-16 strings, NFC, cleaned names and tags for the comment",
      f: { title: "Caf\u00e9 \u6771", artist: " E\u0301mile ", path: "/m/A:B?.MP3", tags: ["warm", "deep"], comment: "kept" },
      bytes: 340,
    },
    {
      name: "the file's comment without tags",
      f: { title: "Song", artist: "Some Artist", path: "/m/Some Artist - Some Title (Original Mix).mp3", comment: "a comment that is rather long" },
      bytes: 380,
    },
  ])("$name", ({ f, bytes }) => {
    expect(track_row_bytes(track(1, f))).toBe(bytes);
  });

  const rows_of_380 = (n: number) =>
    Array.from({ length: n }, (_, i) =>
      track(i + 1, { title: "Song", artist: "Some Artist", path: "/m/Some Artist - Some Title (Original Mix).mp3", comment: "a comment that is rather long" }),
    );

  // Ten 380-byte rows fill a page, so 10,040 of them fill the 1,004 pages the index lists.
  it.each([
    { n: 0, pages: 0, past: false },
    { n: 10, pages: 1, past: false },
    { n: 11, pages: 2, past: false },
    { n: 10040, pages: INDEX_PAGES, past: false },
    { n: 10041, pages: INDEX_PAGES + 1, past: true },
  ])("$n tracks take $pages pages", ({ n, pages, past }) => {
    const tracks = rows_of_380(n);
    expect(track_pages(tracks)).toBe(pages);
    const cat: Catalogue = { tracks, crates: [], folders: [], savedSets: [] };
    const sel = selection(cat, tracks, choose({ library: true }), stick());
    expect(sel.pastIndex).toBe(past);
  });

  it("counts only the tracks the writer writes", () => {
    const tracks = rows_of_380(10041);
    tracks[0] = { ...tracks[0]!, duration: null };  // not analysed
    tracks[1] = { ...tracks[1]!, path: "/m/x.ogg" };  // not a type it writes
    expect(track_pages(tracks)).toBe(INDEX_PAGES);
  });

  it("warns in the words the sheet shows", () => {
    expect(INDEX_WARNING).toContain("1,004 pages");
    expect(INDEX_WARNING).toContain("Export it in parts");
  });
});
