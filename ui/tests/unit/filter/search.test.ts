import { describe, expect, it } from "vitest";
import { EMPTY_FILTER, type Filter } from "../../../src/filter/filter";
import { lift, parse_bpm, passes_all, predicate, prepare_search } from "../../../src/filter/search";
import type { TrackInfo } from "../../../src/bridge/records";
import { track } from "../tracklist/tracks";

describe("parse_bpm", () => {
  it.each([
    ["128", 126, 130],
    ["-128", null, 128],
    ["128+", 128, null],
    ["120–128", 120, 128],
    ["120 - 128", 120, 128],
    ["124-", 124, null],
    ["128abc", 126, 130],
    ["  99.5 ", 97.5, 101.5],
    ["abc", null, null],
    ["", null, null],
    ["-", null, null],
    ["+", null, null],
  ])("%j gives %s to %s", (text, low, high) => {
    expect(parse_bpm(text)).toEqual({ low, high });
  });
});

describe("lift", () => {
  it.each<[string, boolean, Record<string, string>, string]>([
    ["deep 124-128 ", false, { bpm: "124-128" }, "deep "],
    ["deep 124-128", false, {}, "deep 124-128"],
    ["deep 124-128", true, { bpm: "124-128" }, "deep "],
    ["8a ", false, { key: "8A" }, ""],
    ["12B house", false, { key: "12B" }, "house"],
    ["13a 0a ", false, {}, "13a 0a "],
    ["#Warm Up", false, { tag: "warm" }, "Up"],
    ["#Warm", false, {}, "#Warm"],
    ["## ", false, {}, "## "],
    ["*0 ", false, { rating: "unrated" }, ""],
    ["*3 *5 ", false, { rating: "5" }, ""],
    ["*6 ", false, {}, "*6 "],
    ["  acid  8A  128+ house", false, { key: "8A", bpm: "128+" }, "acid house"],
    ["1-2 ", false, {}, "1-2 "],
    ["   ", true, {}, "   "],
  ])("%j (final %s)", (text, final, patch, q) => {
    expect(lift(text, final)).toEqual({ q, patch });
  });
});

describe("passes_all", () => {
  const tracks = [null, 1, 3].map((rating, i) => track(i + 1, { rating, flag: i === 1 ? "check" : null, analyzed: i !== 2 }));
  it.each<[Partial<Filter>, boolean]>([
    [{}, true],
    [{ q: "  " }, true],
    [{ q: "a" }, false],
    [{ bpm: "120" }, false],
    [{ key: "8A" }, false],
    [{ styles: ["house"] }, false],
    [{ tag: "warmup" }, false],
    [{ status: "pending" }, false],
    [{ hideFlagged: true }, false],
    [{ rating: "unrated" }, false],
    [{ rating: "3" }, false],
    [{ like: { mode: "mix", id: 1 } }, false],
  ])("%j: %s", (fields, all) => {
    const f = { ...EMPTY_FILTER, ...fields };
    expect(passes_all(f)).toBe(all);
    // Where it says every track passes, the predicate lets every one through.
    if (all) expect(tracks.filter(predicate(f, undefined, 0, null))).toEqual(tracks);
  });
});

describe("predicate", () => {
  const f = (fields: Partial<Filter>): Filter => ({ ...EMPTY_FILTER, ...fields });
  const ids = (filter: Filter, tracks = rated, anchor?: number, similar: Map<number, number> | null = null) =>
    tracks
      .filter(predicate(filter, tracks.find((t) => t.id === anchor), 0, similar))
      .map((t) => t.id);
  const rated = [null, 1, 3, 4, 5].map((rating, i) => track(i + 1, { rating }));

  it("keeps at least the rating, and unrated alone", () => {
    expect(ids(f({ rating: "3" }))).toEqual([3, 4, 5]);
    expect(ids(f({ rating: "unrated" }))).toEqual([1]);
  });

  it("wants every free word somewhere in the joined fields, as plain text", () => {
    const tracks = [
      track(1, { title: "Night Bus", artist: "Juno", styles: ["deep house"] }),
      track(2, { title: "Slow", notes: "mix out (early)", tags: ["warm-up"] }),
      track(3, { title: "a*b [x] c\\d", genre: "Techno" }),
    ];
    expect(ids(f({ q: "night DEEP" }), tracks)).toEqual([1]);
    expect(ids(f({ q: "night techno" }), tracks)).toEqual([]);
    expect(ids(f({ q: "(early) warm" }), tracks)).toEqual([2]);
    for (const q of ["(", "[", "\\", "*", "a*b", "[x]", "c\\d"]) {
      expect(() => ids(f({ q }), tracks), q).not.toThrow();
    }
    expect(ids(f({ q: "[x] c\\d" }), tracks)).toEqual([3]);
    expect(ids(f({ q: "x".repeat(10_000) }), tracks)).toEqual([]);
  });

  // Typed and stored text fold the same way: case and diacritics count for nothing on either side.
  it.each([
    ["cafe", [1]],
    ["CAFÉ noir", [1]],
    ["minuit", [1]],
    ["à minuit", [1]],
    ["koelsch", []],
    ["kolsch", [2]],
    ["Kölsch", [2]],
    ["senorita", [3]],
    ["øre", [4]],
    ["ore", [4]],
    ["strasse", [4]],
    ["über", [5]],
    ["uber", [5]],
  ])("finds %j accent-blind", (q, want) => {
    const tracks = [
      track(1, { title: "Café Noir à Minuit" }),
      track(2, { title: "Night", artist: "KÖLSCH" }),
      track(3, { title: "x", notes: "señorita edit" }),
      track(4, { title: "Øresund", genre: "Straße" }),
      track(5, { title: "Uber", tags: ["late"] }),
    ];
    expect(ids(f({ q }), tracks)).toEqual(want);
  });

  it("bounds the tempo and drops tracks without one; an unreadable range filters nothing", () => {
    const tracks = [118, 124, 128, null].map((bpm, i) => track(i + 1, { bpm }));
    expect(ids(f({ bpm: "124-128" }), tracks)).toEqual([2, 3]);
    expect(ids(f({ bpm: "125+" }), tracks)).toEqual([3]);
    expect(ids(f({ bpm: "abc" }), tracks)).toEqual([1, 2, 3, 4]);
  });

  it("matches key, styles, tag, status and flags", () => {
    const tracks = [
      track(1, { key: "8A", styles: ["techno", "minimal"], tags: ["dark"] }),
      track(2, { key: "9A", styles: ["techno"], analyzed: false, flag: "check" }),
    ];
    expect(ids(f({ key: "8A" }), tracks)).toEqual([1]);
    expect(ids(f({ styles: ["techno", "minimal"] }), tracks)).toEqual([1]);
    expect(ids(f({ styles: ["techno"] }), tracks)).toEqual([1, 2]);
    expect(ids(f({ tag: "dark" }), tracks)).toEqual([1]);
    expect(ids(f({ status: "pending" }), tracks)).toEqual([2]);
    expect(ids(f({ hideFlagged: true }), tracks)).toEqual([1]);
  });

  it("keeps mixable tracks and always the anchor with 'Mixes with'", () => {
    const tracks = [
      track(1, { bpm: 124, key: "8A" }),
      track(2, { bpm: 128, key: "8A" }),
      track(3, { bpm: null, key: "8A" }),
      track(4, { bpm: 124, key: null }),
      track(5, { bpm: 140, key: "8A" }),
      track(6, { bpm: 124, key: "3A" }),
    ];
    expect(ids(f({ like: { mode: "mix", id: 1 } }), tracks, 1)).toEqual([1, 2]);
    const bare = [track(7, { bpm: null, key: null }), ...tracks];
    expect(ids(f({ like: { mode: "mix", id: 7 } }), bare, 7)).toEqual([7]);
  });

  it("passes only the anchor in 'Sounds like' until the scores arrive, then the scored ones", () => {
    const tracks = [1, 2, 3].map((id) => track(id));
    const sound = f({ like: { mode: "sound", id: 1 } });
    expect(ids(sound, tracks, 1, null)).toEqual([1]);
    expect(ids(sound, tracks, 1, new Map([[3, 50]]))).toEqual([1, 3]);
    expect(ids(f({ like: { mode: "sound", id: 99 } }), tracks, undefined, null)).toEqual([1, 2, 3]);
  });
});

describe("prepare_search", () => {
  it("leaves what a search finds as it was, whether it ran to its end or was cancelled", async () => {
    const tracks = Array.from({ length: 3000 }, (_, i) => track(i + 1, { title: i % 7 === 0 ? `Ünder ${i}` : `Over ${i}` }));
    const pass = predicate({ ...EMPTY_FILTER, q: "under" }, undefined, 0, null);
    const expected = tracks.filter((t) => t.title.startsWith("Ü")).map((t) => t.id);
    const cancel = prepare_search(tracks.slice(0, 1500));
    cancel();
    const stop = prepare_search(tracks);
    await new Promise((done) => setTimeout(done, 200));
    stop();
    expect(tracks.filter(pass).map((t) => t.id)).toEqual(expected);
  });
});

describe("the search texts of a prepared list", () => {
  // 1,300 tracks: three chunks of texts, the last one short.
  const library = () =>
    Array.from({ length: 1300 }, (_, i) =>
      track(i + 1, {
        title: i % 5 === 0 ? `Café ${i}` : `Night ${i}`,
        artist: i % 3 === 0 ? "Ana" : "Bo",
        comment: i % 11 === 0 ? "line one\nline two" : null,
        tags: i % 4 === 0 ? ["warm-up"] : [],
        styles: i % 6 === 0 ? ["Deep House"] : [],
      }),
    );
  // What the words find, each track's fields folded and searched on their own.
  const reference = (tracks: readonly TrackInfo[], q: string) => {
    const words = q.toLowerCase().normalize("NFD").replace(/\p{M}/gu, "").split(/\s+/).filter(Boolean);
    return tracks
      .filter((t) => {
        const text = [t.title, t.artist, t.genre ?? "", t.styles.join(" "), t.comment ?? "", t.notes ?? "", t.tags.join(" ")]
          .join(" ")
          .toLowerCase()
          .normalize("NFD")
          .replace(/\p{M}/gu, "");
        return words.every((w) => text.includes(w));
      })
      .map((t) => t.id);
  };
  const found = (tracks: readonly TrackInfo[], q: string) =>
    tracks.filter(predicate({ ...EMPTY_FILTER, q }, undefined, 0, null)).map((t) => t.id);

  it.each([
    ["a word in one field", "cafe"],
    ["words in two fields", "cafe ana"],
    ["a word twice", "ana ana"],
    ["a number that is part of others", "12"],
    ["a word of a second line", "two"],
    ["the end of one text and the start of the next", "1299"],
    ["a style and a tag", "deep warm"],
    ["nothing", "zebra"],
    ["a letter many times beside a word found nowhere", "n zebra"],
  ])("finds %s as each text alone would", (_, q) => {
    const tracks = library();
    const stop = prepare_search(tracks);
    stop();
    expect(found(tracks, q)).toEqual(reference(tracks, q));
  });

  it("finds changed, added and missing records of a list made from the one before", () => {
    const first = library();
    prepare_search(first)();
    found(first, "night");
    const next = first.slice();
    next[3] = { ...next[3]!, title: "Zebra crossing" };
    next[700] = { ...next[700]!, artist: "Zebra" };
    prepare_search(next)();
    const extra = [...next, track(5000, { title: "Zebra five" }), track(5001, { title: "Zebra gone", missing: true })];
    expect(found(extra, "zebra")).toEqual([4, 701, 5000, 5001]);
    expect(found(next, "night")).toEqual(reference(next, "night"));
    // The list before, no longer the prepared one, is searched record by record.
    expect(found(first, "zebra")).toEqual([]);
    const shorter = next.slice(100);
    prepare_search(shorter)();
    expect(found(shorter, "cafe ana")).toEqual(reference(shorter, "cafe ana"));
  });
});
