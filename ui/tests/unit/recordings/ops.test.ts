// The recordings' menu and operations over the preview's back end and a page controller: what the
// menu offers, what each operation sends, the toasts, and refusals that change nothing.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { install_backend } from "../../../src/bridge/connection";
import type { Recording } from "../../../src/bridge/records";
import { is_heading, shown_toast } from "../../../src/controls";
import { PreviewBackend } from "../../../src/preview/backend";
import { recording_menu } from "../../../src/recordings/menu";
import * as ops from "../../../src/recordings/ops";
import { recording_env } from "../../../src/recordings/region";
import { PageController, initial_state } from "../../../src/shell";
import { DRAG_CRATE, DRAG_SET } from "../../../src/sidebar/drag";

// The preview's recordings behind the page, with commands that can be made to refuse.
class Refusing extends PreviewBackend {
  refuse = new Map<string, string>();
  sent: { cmd: string; args: Record<string, unknown> }[] = [];
  override invoke(cmd: string, args: Record<string, unknown>) {
    this.sent.push({ cmd, args });
    const text = this.refuse.get(cmd);
    return text === undefined ? super.invoke(cmd, args) : Promise.reject(text);
  }
}

let backend: Refusing;
let page: PageController;
let env: ops.RecordingEnv;
let stop: () => void;

const settle = () => new Promise((r) => setTimeout(r, 0));
const sent = (cmd: string) => backend.sent.filter((s) => s.cmd === cmd).map((s) => s.args);
const named = (name: string) => page.state.recordings.find((r) => r.name === name)!;
const toast = () => {
  const t = shown_toast();
  return t === null ? null : [t.text, t.error];
};

beforeEach(async () => {
  localStorage.clear();
  backend = new Refusing();
  install_backend(backend);
  page = new PageController({}, initial_state({ autoNext: true }));
  stop = page.start();
  await page.reload();
  await page.load_recordings();
  env = recording_env(page);
  backend.sent = [];
});
afterEach(async () => {
  stop();
  // The preview's player reports while it plays.
  if (backend.model.player.playing) await backend.invoke("player_toggle", {});
});

// A menu as text: headings as "— HEAD", separators as "—".
const labels = (r: Recording, matching: boolean, rename: boolean, moves: boolean) =>
  recording_menu(env, r, { matching, moves, rename: rename ? () => {} : undefined }).map((i) =>
    is_heading(i) ? `—${i.head === "" ? "" : ` ${i.head}`}` : i.label,
  );

describe("the recording menu", () => {
  it.each<[string, Partial<Recording>, boolean, boolean, string[]]>([
    ["never matched, at the top level", { matchedAt: null, folderId: null }, false, true,
      ["Rename", "Find tracks", "Show in Files", "Archive", "— MOVE TO", "Club nights", "Late", "—", "Move to Trash"]],
    ["matched, in a folder", { matchedAt: 1, folderId: 1 }, false, true,
      ["Rename", "Find tracks again", "Show in Files", "Archive", "— MOVE TO", "Late", "Top level", "—", "Move to Trash"]],
    ["in a folder that is gone", { folderId: 9 }, false, true,
      ["Rename", "Find tracks again", "Show in Files", "Archive", "— MOVE TO", "Club nights", "Late", "—", "Move to Trash"]],
    ["being matched", { matchedAt: 1 }, true, true,
      ["Rename", "Show in Files", "Archive", "— MOVE TO", "Club nights", "Late", "—", "Move to Trash"]],
    ["archived", { archived: true, folderId: 1 }, false, true,
      ["Rename", "Find tracks again", "Show in Files", "Unarchive", "—", "Move to Trash"]],
    ["in the view's More", { folderId: 1 }, false, false,
      ["Find tracks again", "Show in Files", "Archive", "—", "Move to Trash"]],
  ])("%s", async (_, fields, matching, sidebar, items) => {
    await backend.invoke("create_recording_folder", { name: "Late" });
    await page.load_recordings();
    const r = { ...named("Set 2026-06-20 23.10"), ...fields };
    expect(labels(r, matching, sidebar, sidebar)).toEqual(items);
  });

  it("asks twice before the trash, and shows the view's name in the toast", async () => {
    const r = named("Set 2026-06-20 23.10");
    page.set_view({ kind: "recording", id: r.id });
    const trash = recording_menu(env, r, { matching: false, moves: false }).at(-1)!;
    expect(trash).toMatchObject({ label: "Move to Trash", danger: "Click again to move to Trash" });
    await env.trash(r.id);
    expect(page.state.view).toEqual({ kind: "all" });
    expect(page.state.recordings.map((x) => x.name)).not.toContain(r.name);
    expect(toast()).toEqual(["Set 2026-06-20 23.10 moved to the Trash", false]);
  });
});

describe("the recording operations", () => {
  it("archives and brings back with their toasts; a refusal shows its text alone", async () => {
    const r = named("Set 2026-06-20 23.10");
    await ops.archive(env, r, true);
    expect(named(r.name).archived).toBe(true);
    expect(toast()).toEqual(["Archived", false]);
    await ops.archive(env, named(r.name), false);
    expect(toast()).toEqual(["Back from the archive", false]);
    backend.refuse.set("set_recording_archived", "database is locked");
    await ops.archive(env, named(r.name), true);
    expect(toast()).toEqual(["database is locked", true]);
    expect(named(r.name).archived).toBe(false);
  });

  it.each<[string, string | null, string | null, string[]]>([
    ["an unchanged name sends nothing", "Set 2026-06-20 23.10", null, []],
    ["an empty name sends nothing", null, null, []],
    ["a name the back end refuses keeps the old one", "a/b", "not a usable file name", ["Set 2026-06-20 23.10"]],
    ["a new name is the recording's", "Friday close", null, ["Friday close"]],
  ])("rename: %s", async (_, name, error, after) => {
    const r = named("Set 2026-06-20 23.10");
    const order = page.state.recordings.map((x) => x.id);
    await ops.rename(env, r, name);
    expect(sent("rename_recording").length).toBe(name === null || name === r.name ? 0 : 1);
    if (error !== null) expect(toast()).toEqual([error, true]);
    if (after.length > 0) expect(page.state.recordings.find((x) => x.id === r.id)?.name).toBe(after[0]);
    expect(page.state.recordings.map((x) => x.id)).toEqual(order);
  });

  it("a trash the back end refuses leaves the recording and its view", async () => {
    const r = named("Set 2026-06-20 23.10");
    page.set_view({ kind: "recording", id: r.id });
    backend.refuse.set("trash_recording", "Still recording: stop the take first");
    expect(await env.trash(r.id)).toBe(false);
    expect(toast()).toEqual(["Still recording: stop the take first", true]);
    expect(page.state.view).toEqual({ kind: "recording", id: r.id });
    expect(named(r.name)).toBeDefined();
  });

  it("a match that cannot start does not stay amber", async () => {
    const r = named("Set 2026-06-27 22.00");
    backend.refuse.set("make_tracklist", "failed to spawn thread");
    const seen: (number | undefined)[] = [];
    const off = page.store.subscribe(() => seen.push(page.state.matching.get(r.path)));
    expect(await env.find_tracks(r.path)).toBe(false);
    off();
    expect(seen).toEqual([0, undefined]);
    expect(toast()).toEqual(["failed to spawn thread", true]);
  });

  const data = (type: string, text: string) => ({ types: [type], getData: (t: string) => (t === type ? text : "") });
  it.each<[string, ReturnType<typeof data>, number | null, number | null, boolean]>([
    ["a recording on a closed folder moves there and opens it", data(DRAG_SET, "1"), 1, 1, true],
    ["a recording on the heading leaves its folder", data(DRAG_SET, "2"), null, null, true],
    ["a crate's drag is not a recording", data(DRAG_CRATE, "1"), 1, null, false],
    ["an id that is no number", data(DRAG_SET, "1.0"), 1, null, false],
    ["an id no recording has", data(DRAG_SET, "99"), 1, null, false],
  ])("%s", async (_, dropped, folder, folderAfter, taken) => {
    page.set_prefs({ closedSetFolders: [1] });
    expect(await ops.drop_recording(env, folder, dropped)).toBe(taken);
    const id = Number(dropped.getData(DRAG_SET) || 1);
    const r = page.state.recordings.find((x) => x.id === id);
    if (r !== undefined && taken) expect(r.folderId).toBe(folderAfter);
    expect(page.state.prefs.closedSetFolders).toEqual(taken && folder !== null ? [] : [1]);
    if (!taken) expect(sent("move_recording")).toEqual([]);
  });
});

describe("playing a recording from its view", () => {
  it.each<[string, { recordingId: number | null; playing: boolean }, string[]]>([
    ["another recording on deck: loaded there, playing", { recordingId: 2, playing: true }, ["player_load_recording"]],
    ["on deck and paused: seek and play", { recordingId: 1, playing: false }, ["player_seek", "player_toggle"]],
    ["on deck and playing: seek only", { recordingId: 1, playing: true }, ["player_seek"]],
  ])("%s", async (_, player, commands) => {
    await backend.invoke("player_load_recording", { id: player.recordingId, start: 10, play: player.playing });
    await settle();
    expect(page.state.player).toMatchObject(player);
    backend.sent = [];
    await env.seek_in_recording(1, 362.5);
    expect(backend.sent.map((s) => s.cmd)).toEqual(commands);
    expect(backend.sent[0]!.args).toEqual(
      commands[0] === "player_seek" ? { seconds: 362.5 } : { id: 1, start: 362.5, play: true },
    );
  });
});

describe("the end of a match", () => {
  it.each<[string, Partial<Recording>, string | null]>([
    ["three library tracks", { tracks: [1, 2, 3].map((id) => ({ trackId: id, heardFrom: id * 300, leadsFrom: null, heardUntil: id * 300 + 200, rate: 1, trackAt: 0 })) }, "Set 2026-06-27 22.00: 3 tracks found"],
    ["one library track", { tracks: [{ trackId: 4, heardFrom: 0, leadsFrom: null, heardUntil: 200, rate: 1, trackAt: 0 }] }, "Set 2026-06-27 22.00: 1 track found"],
    ["only tracks gone from the library", { tracks: [{ trackId: 999, heardFrom: 0, leadsFrom: null, heardUntil: 200, rate: 1, trackAt: 0 }] }, "Set 2026-06-27 22.00: none of your tracks found"],
    ["no answer yet", { matchedAt: null }, null],
  ])("with %s", async (_, result, text) => {
    const r = named("Set 2026-06-27 22.00");
    page.update((s) => ({ ...s, matching: new Map([[r.path, 0.5]]) }));
    const model = backend.model.recordings.find((x) => x.id === r.id)!;
    Object.assign(model, { matchedAt: 5, ...result });
    page.toast("before");
    backend.model.recordings_changed();
    for (let i = 0; i < 5; i++) await settle();
    expect(page.state.matching.size).toBe(0);
    expect(toast()).toEqual([text ?? "before", false]);
  });
});
