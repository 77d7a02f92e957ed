import { beforeEach, describe, expect, it } from "vitest";
import { install_backend } from "../../../src/bridge/connection";
import { library_state } from "../../../src/bridge/commands";
import type { LibraryState } from "../../../src/bridge/records";
import type { Prefs } from "../../../src/prefs/prefs";
import { PreviewBackend } from "../../../src/preview/backend";
import { DRAG_CRATE, DRAG_TRACK } from "../../../src/sidebar/drag";
import * as ops from "../../../src/sidebar/ops";

// The preview's catalogue behind the operations, with commands that can be made to refuse.
class Refusing extends PreviewBackend {
  refuse = new Map<string, string>();
  sent: string[] = [];
  override invoke(cmd: string, args: Record<string, unknown>) {
    this.sent.push(cmd);
    const text = this.refuse.get(cmd);
    return text === undefined ? super.invoke(cmd, args) : Promise.reject(text);
  }
}

let backend: Refusing;
let env: ops.CrateEnv;
let state: { library: LibraryState; prefs: Prefs; view: ops.SidebarView; errors: string[] };

beforeEach(async () => {
  backend = new Refusing();
  install_backend(backend);
  state = { library: await library_state(), prefs: { autoNext: true }, view: { kind: "all" }, errors: [] };
  env = {
    library: () => state.library,
    prefs: () => state.prefs,
    set_prefs: (change) => (state.prefs = { ...state.prefs, ...change }),
    view: () => state.view,
    set_view: (view) => (state.view = view),
    reload: async () => {
      state.library = await library_state();
    },
    error: (text) => state.errors.push(text),
  };
  backend.sent = [];
});

const data = (type: string, text: string) => ({ types: [type], getData: (t: string) => (t === type ? text : "") });
const crateNamed = (name: string) => state.library.crates.find((c) => c.name === name);

describe("the A-target", () => {
  it("is set by the first crate opened and kept when another opens", async () => {
    await ops.new_crate(env, "Second", null);
    state.prefs = { autoNext: true };
    ops.open_crate(env, 1);
    expect(state.prefs.target).toBe(1);
    const second = crateNamed("Second")!.id;
    ops.open_crate(env, second);
    expect(state.view).toEqual({ kind: "crate", id: second });
    expect(state.prefs.target).toBe(1);
  });

  it("is gone once its crate is archived, and an archived crate opened does not take it", async () => {
    ops.open_crate(env, 1);
    await ops.set_archived(env, 1, true);
    expect(ops.target_of(env)).toBeNull();
    ops.open_crate(env, 1);
    expect(ops.target_of(env)).toBeNull();
  });

  it("goes to a new crate, which opens", async () => {
    ops.open_crate(env, 1);
    await ops.new_crate(env, "Tuesday", null);
    const made = crateNamed("Tuesday")!;
    expect(state.view).toEqual({ kind: "crate", id: made.id });
    expect(state.prefs.target).toBe(made.id);
  });
});

describe("new_crate", () => {
  it("puts the crate in the folder it was named in", async () => {
    await ops.create_folder(env, "Gigs");
    const folder = state.library.folders[0]!.id;
    await ops.new_crate(env, "Inside", folder);
    expect(crateNamed("Inside")!.folderId).toBe(folder);
    expect(backend.sent).toEqual([
      "create_folder", "library_state", "create_crate", "move_crate", "library_state",
    ]);
  });

  it("shows a refusal, changes nothing and opens nothing", async () => {
    backend.refuse.set("create_crate", "a crate of that name exists");
    await ops.new_crate(env, "Friday · 2026-06-28", null);
    expect(state.errors).toEqual(["a crate of that name exists"]);
    expect(state.view).toEqual({ kind: "all" });
    expect(state.prefs.target).toBeUndefined();
    expect(state.library.crates).toHaveLength(1);
  });
});

describe("toggle_member", () => {
  it.each<[string, number, boolean, string[]]>([
    ["adding a track already in a section sends nothing", 3, true, []],
    ["removing a member", 3, false, ["set_membership", "library_state"]],
    ["removing a stranger sends nothing", 99, false, []],
  ])("%s", async (_, track, member, sent) => {
    await ops.toggle_member(env, 1, track, member);
    expect(backend.sent).toEqual(sent);
  });
});

describe("drops", () => {
  it("adds a dropped track row to the crate and makes it the A-target", async () => {
    await ops.new_crate(env, "Empty", null);
    state.prefs = { autoNext: true, target: 1 };
    const id = crateNamed("Empty")!.id;
    expect(await ops.drop_track(env, id, data(DRAG_TRACK, "5"))).toBe(true);
    expect(crateNamed("Empty")!.loose).toEqual([5]);
    expect(state.prefs.target).toBe(id);
  });

  it.each<[string, string, string]>([
    ["a crate id as a track", DRAG_CRATE, "5"],
    ["a track that is not in the library", DRAG_TRACK, "500"],
    ["text that is no whole number", DRAG_TRACK, "5; drop"],
    ["a file", "Files", ""],
  ])("ignores %s", async (_, type, text) => {
    expect(await ops.drop_track(env, 1, data(type, text))).toBe(false);
    expect(backend.sent).toEqual([]);
  });

  it("moves a crate dropped on a closed folder there and opens the folder", async () => {
    await ops.create_folder(env, "Gigs");
    const folder = state.library.folders[0]!.id;
    state.prefs.closedFolders = [folder];
    expect(await ops.drop_crate(env, folder, data(DRAG_CRATE, "1"))).toBe(true);
    expect(state.library.crates[0]!.folderId).toBe(folder);
    expect(state.prefs.closedFolders).toEqual([]);
    expect(await ops.drop_crate(env, null, data(DRAG_CRATE, "1"))).toBe(true);
    expect(state.library.crates[0]!.folderId).toBeNull();
  });

  it("ignores a track dropped on a folder", async () => {
    await ops.create_folder(env, "Gigs");
    backend.sent = [];
    expect(await ops.drop_crate(env, state.library.folders[0]!.id, data(DRAG_TRACK, "1"))).toBe(false);
    expect(backend.sent).toEqual([]);
  });
});

describe("deleting", () => {
  it("returns an open crate's view to all tracks", async () => {
    ops.open_crate(env, 1);
    await ops.delete_crate(env, 1);
    expect(state.view).toEqual({ kind: "all" });
    expect(state.library.crates).toEqual([]);
  });

  it("shows a refused rename and keeps the catalogue's name", async () => {
    backend.refuse.set("rename_crate", "crate names must differ");
    await ops.rename_crate(env, 1, "Other");
    expect(state.errors).toEqual(["crate names must differ"]);
    expect(state.library.crates[0]!.name).toBe("Friday · 2026-06-28");
  });
});

describe("the picker's new-crate row", () => {
  it("makes the crate with the track in it and the A-target only when there is none", async () => {
    await ops.new_crate_with(env, "Fresh", 4);
    const fresh = crateNamed("Fresh")!;
    expect(fresh.loose).toEqual([4]);
    expect(state.prefs.target).toBe(fresh.id);
    await ops.new_crate_with(env, "Fresher", 4);
    expect(state.prefs.target).toBe(fresh.id);
  });
});
