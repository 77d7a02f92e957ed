import { describe, expect, it } from "vitest";
import type { Crate, Folder } from "../../../src/bridge/records";
import {
  a_target,
  count_text,
  crate_label,
  member_count,
  move_destinations,
  set_length_text,
  sidebar_tree,
  toggle_folder,
} from "../../../src/sidebar/tree";

function crate(id: number, more: Partial<Crate> = {}): Crate {
  return {
    id,
    name: `Crate ${id}`,
    sourcePath: null,
    folderId: null,
    archived: false,
    sections: [],
    loose: [],
    timeline: [],
    ...more,
  };
}

const folders: Folder[] = [
  { id: 10, name: "Gigs" },
  { id: 11, name: "Radio" },
];

describe("crate rows", () => {
  it.each([
    ["Friday · 2026-06-28", "Friday"],
    ["Warm-up", "Warm-up"],
    ["A · B · C", "A"],
    ["Dot·less", "Dot·less"],
  ])("%s reads %s", (name, label) => {
    expect(crate_label(name)).toBe(label);
  });

  it("counts section and loose members once each", () => {
    const c = crate(1, {
      sections: [
        { id: 1, name: "a", trackIds: [1, 2] },
        { id: 2, name: "b", trackIds: [3] },
      ],
      loose: [4, 2],
    });
    expect(member_count(c)).toBe(4);
  });

  it.each<[string, Crate[], number | undefined, number | null]>([
    ["no preference", [crate(1)], undefined, null],
    ["an existing crate", [crate(1), crate(2)], 2, 2],
    ["a deleted crate", [crate(1)], 2, null],
    ["an archived crate", [crate(1, { archived: true })], 1, null],
  ])("the A-target with %s", (_, crates, target, want) => {
    expect(a_target(crates, target)?.id ?? null).toBe(want);
  });
});

describe("sidebar_tree", () => {
  const crates = [
    crate(1, { folderId: 11 }),
    crate(2),
    crate(3, { folderId: 10 }),
    crate(4, { folderId: 99 }), // its folder was deleted
    crate(5, { folderId: 10, archived: true }),
    crate(6, { archived: true }),
    crate(7, { folderId: 10 }),
  ];

  it("puts crates in folders by library order, strays and loose ones at the top", () => {
    const tree = sidebar_tree({ crates, folders }, [11]);
    expect(
      tree.folders.map((f) => [f.folder.name, f.open, f.crates.map((c) => c.id)]),
    ).toEqual([
      ["Gigs", true, [3, 7]],
      ["Radio", false, [1]],
    ]);
    expect(tree.top.map((c) => c.id)).toEqual([2, 4]);
    expect(tree.archived.map((c) => c.id)).toEqual([5, 6]);
  });

  it("opens and closes folders through the preference", () => {
    expect(toggle_folder([], 10)).toEqual([10]);
    expect(toggle_folder([10, 11], 10)).toEqual([11]);
  });
});

describe("move_destinations", () => {
  it.each<[string, Crate, string[]]>([
    ["a top-level crate", crate(1), ["Gigs", "Radio"]],
    ["a crate in a folder", crate(1, { folderId: 10 }), ["Radio", "Top level"]],
    ["a crate of a deleted folder", crate(1, { folderId: 99 }), ["Gigs", "Radio"]],
    ["an archived crate", crate(1, { archived: true }), []],
  ])("%s", (_, c, labels) => {
    expect(move_destinations(c, folders).map((d) => d.label)).toEqual(labels);
  });

  it("offers nothing to a top-level crate without folders", () => {
    expect(move_destinations(crate(1), [])).toEqual([]);
  });
});

describe("texts", () => {
  it.each([
    [75 * 60, "1h15"],
    [60 * 60, "1h00"],
    [59 * 60 + 29, "59m"],
    [59 * 60 + 31, "1h00"],
    [125 * 60, "2h05"],
    [0, "0m"],
  ])("a set of %d s reads %s", (seconds, text) => {
    expect(set_length_text(seconds)).toBe(text);
  });

  it("groups digits", () => {
    expect(count_text(50000)).toBe("50,000");
  });
});
