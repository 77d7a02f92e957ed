import { afterEach, describe, expect, it, vi } from "vitest";
import { PREFS_KEY, read_prefs, write_prefs } from "../../src/prefs/prefs";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("read_prefs", () => {
  it.each<[string, string | null, object]>([
    ["nothing stored", null, { autoNext: true }],
    ["invalid JSON", "{autoNext: fals", { autoNext: true }],
    ["a stored false", '{"autoNext":false}', { autoNext: false }],
    ["a missing autoNext", '{"theme":"dark"}', { autoNext: true, theme: "dark" }],
    ["not an object", "[1,2]", { autoNext: true }],
    ["null", "null", { autoNext: true }],
    [
      "every field valid",
      '{"theme":"light","autoNext":true,"output":"XONE 96","recInput":"Mic","recPair":2,' +
        '"hiddenCols":["style"],"closedFolders":[3],"archivedOpen":true,"closedSetFolders":[1],' +
        '"setsArchivedOpen":true,"navHidden":true,"timeline":true,"browse":"mix","target":4}',
      {
        theme: "light",
        autoNext: true,
        output: "XONE 96",
        recInput: "Mic",
        recPair: 2,
        hiddenCols: ["style"],
        closedFolders: [3],
        archivedOpen: true,
        closedSetFolders: [1],
        setsArchivedOpen: true,
        navHidden: true,
        timeline: true,
        browse: "mix",
        target: 4,
      },
    ],
    // Wrong types read as their defaults; the valid fields beside them are kept.
    [
      "wrong-typed fields",
      '{"theme":"sepia","autoNext":"yes","output":7,"recInput":null,"recPair":-1,' +
        '"hiddenCols":"style","closedFolders":["a"],"archivedOpen":1,"closedSetFolders":{},' +
        '"setsArchivedOpen":"no","navHidden":null,"timeline":[],"browse":"vibe","target":1.5}',
      { autoNext: true },
    ],
    ["a fractional pair", '{"recPair":0.5,"navHidden":true}', { autoNext: true, navHidden: true }],
    ["fields of later versions", '{"zoom":3}', { autoNext: true, zoom: 3 }],
  ])("%s", (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(PREFS_KEY, stored);
    expect(read_prefs()).toEqual(expected);
  });

  it("reads {autoNext: true} from storage that cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(read_prefs()).toEqual({ autoNext: true });
  });
});

describe("write_prefs", () => {
  it("stores the whole object, read back unchanged", () => {
    const prefs = { autoNext: false, theme: "dark" as const, hiddenCols: ["bpm"] };
    write_prefs(prefs);
    expect(JSON.parse(localStorage.getItem(PREFS_KEY)!)).toEqual(prefs);
    expect(read_prefs()).toEqual(prefs);
  });

  it("is silent when the storage refuses", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => write_prefs({ autoNext: true })).not.toThrow();
  });
});
