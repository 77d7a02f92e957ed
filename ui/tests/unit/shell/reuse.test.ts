import { describe, expect, it } from "vitest";
import type { LibraryState } from "../../../src/bridge/records";
import { reuse_library, same_value } from "../../../src/shell/reuse";
import { crate, library, track } from "./library";

const base = () =>
  library([1, 2, 3].map((id) => track(id, { title: `T${id}`, tags: ["warm"] })), {
    crates: [crate(10, "Friday", { loose: [1, 2] })],
    folders: [{ id: 4, name: "Gigs" }],
  });

describe("a library read again", () => {
  it("is the previous library itself when nothing changed", () => {
    const before = base();
    expect(reuse_library(before, base())).toBe(before);
  });

  // Each change, and the parts that must come back as the objects held before.
  it.each<[string, (l: LibraryState) => void, ("tracks" | "crates" | "folders" | "savedSets")[], number[]]>([
    ["a rating", (l) => (l.tracks[1]!.rating = 4), ["crates", "folders", "savedSets"], [0, 2]],
    ["a tag", (l) => l.tracks[2]!.tags.push("dark"), ["crates", "folders", "savedSets"], [0, 1]],
    ["a crate's member", (l) => l.crates[0]!.loose.push(3), ["tracks", "folders", "savedSets"], [0, 1, 2]],
    ["a new track", (l) => l.tracks.push(track(9)), ["crates", "folders", "savedSets"], [0, 1, 2]],
    ["the order of the tracks", (l) => l.tracks.reverse(), ["crates", "folders", "savedSets"], [0, 1, 2]],
    ["the music folder", (l) => (l.root = "/elsewhere"), ["tracks", "crates", "folders", "savedSets"], [0, 1, 2]],
  ])("after %s keeps what did not change", (_, change, kept, keptTracks) => {
    const before = base();
    const next = base();
    change(next);
    const after = reuse_library(before, next);
    expect(after).not.toBe(before);
    expect(same_value(after, next)).toBe(true);
    for (const part of kept) expect(after[part]).toBe(before[part]);
    for (const i of keptTracks) {
      const id = before.tracks[i]!.id;
      expect(after.tracks.find((t) => t.id === id)).toBe(before.tracks[i]);
    }
  });

  it.each<[unknown, unknown, boolean]>([
    [{ a: 1, b: [1, { c: null }] }, { a: 1, b: [1, { c: null }] }, true],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [[1, 2], [2, 1], false],
    [{ a: null }, { a: 0 }, false],
    [[], {}, false],
  ])("compares %j and %j as values", (a, b, same) => {
    expect(same_value(a, b)).toBe(same);
  });
});
