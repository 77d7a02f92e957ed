import { afterEach, describe, expect, it } from "vitest";
import { COMMANDS } from "../support/command-table";
import { FakeBridge, load_bridge } from "../support/fake-bridge";

type Ops = Awaited<ReturnType<typeof load_bridge>>["commands"];

const clip = { trackId: 4, mixBars: null };
const selection = { crateIds: [1, 2], setIds: [3], tags: ["deep"], library: false };

// Each operation with the arguments a caller gives and what must reach the back end.
const CALLS: Array<[keyof Ops, (ops: Ops) => Promise<unknown>, Record<string, unknown>]> = [
  ["library_state", (o) => o.library_state(), {}],
  ["track_detail", (o) => o.track_detail(3), { id: 3 }],
  ["track_waveform", (o) => o.track_waveform(3), { id: 3 }],
  ["recording_waveform", (o) => o.recording_waveform(2), { id: 2 }],
  ["similar_tracks", (o) => o.similar_tracks(3, 60), { id: 3, limit: 60 }],
  ["rescan", (o) => o.rescan(), {}],
  ["set_root", (o) => o.set_root("/music"), { root: "/music" }],
  ["refresh_status", (o) => o.refresh_status(), {}],
  ["reveal", (o) => o.reveal("/music/a.wav"), { path: "/music/a.wav" }],
  ["set_rating", (o) => o.set_rating(3, null), { id: 3, rating: null }],
  ["set_notes", (o) => o.set_notes(3, "late"), { id: 3, notes: "late" }],
  ["set_tag", (o) => o.set_tag(3, "deep", true), { id: 3, tag: "deep", on: true }],
  ["set_flag", (o) => o.set_flag(3, "check"), { id: 3, reason: "check" }],
  ["mark_played", (o) => o.mark_played(3), { id: 3 }],
  ["set_cleared", (o) => o.set_cleared([3, 4], true), { ids: [3, 4], cleared: true }],
  ["set_cue", (o) => o.set_cue(3, 2, 12.5), { id: 3, slot: 2, position: 12.5 }],
  [
    "set_membership",
    (o) => o.set_membership(3, 1, null, true),
    { trackId: 3, crateId: 1, sectionId: null, member: true },
  ],
  ["set_timeline", (o) => o.set_timeline(1, [clip]), { crateId: 1, clips: [clip] }],
  ["create_crate", (o) => o.create_crate("Warm"), { name: "Warm" }],
  ["rename_crate", (o) => o.rename_crate(1, "Hot"), { id: 1, name: "Hot" }],
  ["delete_crate", (o) => o.delete_crate(1), { id: 1 }],
  ["move_crate", (o) => o.move_crate(1, null), { id: 1, folderId: null }],
  ["set_crate_archived", (o) => o.set_crate_archived(1, true), { id: 1, archived: true }],
  ["create_folder", (o) => o.create_folder("Gigs"), { name: "Gigs" }],
  ["rename_folder", (o) => o.rename_folder(2, "Old"), { id: 2, name: "Old" }],
  ["delete_folder", (o) => o.delete_folder(2), { id: 2 }],
  [
    "save_set",
    (o) => o.save_set("Fri", 1, [clip]),
    { name: "Fri", crateId: 1, clips: [clip] },
  ],
  ["rename_saved_set", (o) => o.rename_saved_set(5, "Sat"), { id: 5, name: "Sat" }],
  ["delete_saved_set", (o) => o.delete_saved_set(5), { id: 5 }],
  ["set_saved_set_clips", (o) => o.set_saved_set_clips(5, []), { id: 5, clips: [] }],
  ["audio_outputs", (o) => o.audio_outputs(), {}],
  ["player_load", (o) => o.player_load(3, null, true), { id: 3, start: null, play: true }],
  ["player_toggle", (o) => o.player_toggle(), {}],
  ["player_seek", (o) => o.player_seek(61.5), { seconds: 61.5 }],
  ["set_audio_output", (o) => o.set_audio_output(null), { name: null }],
  ["usb_sticks", (o) => o.usb_sticks(), {}],
  ["eject_stick", (o) => o.eject_stick("/media/me/TAVIK"), { stick: "/media/me/TAVIK" }],
  [
    "export_usb",
    (o) => o.export_usb(selection, "/media/me/TAVIK", false),
    { ...selection, stick: "/media/me/TAVIK", replace: false },
  ],
  ["record_inputs", (o) => o.record_inputs(), {}],
  ["record_open", (o) => o.record_open("XONE 96 USB 1"), { name: "XONE 96 USB 1" }],
  ["record_close", (o) => o.record_close(), {}],
  ["record_start", (o) => o.record_start("Set", 1), { name: "Set", pair: 1 }],
  ["record_stop", (o) => o.record_stop(), {}],
  ["recordings", (o) => o.recordings(), {}],
  ["recordings_folder", (o) => o.recordings_folder(), {}],
  ["make_tracklist", (o) => o.make_tracklist("/r/Set.wav"), { path: "/r/Set.wav" }],
  [
    "player_load_recording",
    (o) => o.player_load_recording(2, 30, false),
    { id: 2, start: 30, play: false },
  ],
  ["move_recording", (o) => o.move_recording(2, 1), { id: 2, folderId: 1 }],
  ["rename_recording", (o) => o.rename_recording(2, "Fri"), { id: 2, name: "Fri" }],
  ["trash_recording", (o) => o.trash_recording(2), { id: 2 }],
  ["set_recording_archived", (o) => o.set_recording_archived(2, false), { id: 2, archived: false }],
  ["create_recording_folder", (o) => o.create_recording_folder("Club"), { name: "Club" }],
  ["rename_recording_folder", (o) => o.rename_recording_folder(1, "Bar"), { id: 1, name: "Bar" }],
  ["delete_recording_folder", (o) => o.delete_recording_folder(1), { id: 1 }],
  ["agent_start", (o) => o.agent_start(), {}],
  ["agent_send", (o) => o.agent_send("{}"), { line: "{}" }],
];

afterEach(() => {
  delete window.__TAVIK_IPC__;
});

describe("command operations", () => {
  it("cover every command the page calls, once each", async () => {
    const { commands } = await load_bridge(new FakeBridge());
    const ops = Object.keys(commands).filter((name) => name !== "choose_music_folder");
    expect(ops.sort()).toEqual(Object.keys(COMMANDS).sort());
    // The catalogue's, player's, export's, recorder's and agent's commands, and refresh_status.
    expect(ops).toHaveLength(56);
    expect(CALLS.map(([name]) => name).sort()).toEqual(ops.sort());
  });

  it.each(CALLS)("%s sends its command's name and exactly its keys", async (name, run, args) => {
    const bridge = new FakeBridge();
    const { commands } = await load_bridge(bridge);
    await run(commands);
    expect(bridge.sent).toEqual([{ cmd: name, args }]);
    expect(Object.keys(bridge.sent[0]!.args)).toEqual(COMMANDS[name]!.keys);
  });

  it("asks for ten similar tracks when the caller gives no limit", async () => {
    const bridge = new FakeBridge();
    const { commands } = await load_bridge(bridge);
    await commands.similar_tracks(7);
    expect(bridge.sent).toEqual([{ cmd: "similar_tracks", args: { id: 7, limit: 10 } }]);
  });

  it.each([
    ["a text", "unknown track"],
    ["an Error", new Error("unknown track")],
    ["an error object", { ok: false, error: "unknown track" }],
  ])("passes a rejection given as %s on as the back end's text", async (_, reason) => {
    const bridge = new FakeBridge();
    bridge.answer = () => Promise.reject(reason);
    const { commands } = await load_bridge(bridge);
    await expect(commands.player_load(99, null, true)).rejects.toBe("unknown track");
  });

  it("resolves with the back end's answer", async () => {
    const bridge = new FakeBridge();
    bridge.answer = () => Promise.resolve(42);
    const { commands } = await load_bridge(bridge);
    await expect(commands.create_crate("Warm")).resolves.toBe(42);
  });
});

describe("choosing the music folder", () => {
  it.each([
    ["a chosen folder sets it", "/home/me/Music", [{ cmd: "set_root", args: { root: "/home/me/Music" } }]],
    ["a cancel calls nothing", null, []],
  ])("%s", async (_, chosen, sent) => {
    const bridge = new FakeBridge();
    bridge.chosen = chosen;
    const { commands } = await load_bridge(bridge);
    await expect(commands.choose_music_folder()).resolves.toBe(chosen);
    expect(bridge.titles).toEqual(["Choose your music folder"]);
    expect(bridge.sent).toEqual(sent);
  });

  it("does nothing without the bridge, and neither does a rescan", async () => {
    const { commands, connection } = await load_bridge(undefined);
    const stand_in = new FakeBridge();
    connection.install_backend(stand_in);
    expect(connection.HAS_BRIDGE).toBe(false);
    await expect(commands.choose_music_folder()).resolves.toBeNull();
    await expect(commands.rescan()).resolves.toBeNull();
    expect(stand_in.titles).toEqual([]);
    expect(stand_in.sent).toEqual([]);
  });

  it("decides on the bridge once, when the script starts", async () => {
    const { connection } = await load_bridge(undefined);
    window.__TAVIK_IPC__ = new FakeBridge();
    expect(connection.HAS_BRIDGE).toBe(false);
  });
});
