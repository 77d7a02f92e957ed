import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PreviewBackend } from "../../src/preview/backend";
import { read_preview_params } from "../../src/preview/params";
import { Seeded } from "../../src/preview/random";
import { COMMANDS } from "../support/command-table";
import { EVENTS, problems } from "../support/json-forms";

type Args = Record<string, unknown>;

function recorder(backend: PreviewBackend, event: string) {
  const got: Array<{ at: number; payload: unknown }> = [];
  const start = Date.now();
  void backend.listen(event, (payload) => got.push({ at: Date.now() - start, payload }));
  return got;
}

const ask = (b: PreviewBackend, cmd: string, args: Args = {}) => b.invoke(cmd, args);

// One call of every command with arguments the demo data answers.
const SAMPLE_ARGS: Record<string, Args> = {
  track_detail: { id: 3 },
  track_waveform: { id: 3 },
  recording_waveform: { id: 1 },
  similar_tracks: { id: 3, limit: 5 },
  set_root: { root: "/Users/me/Music/other" },
  reveal: { path: "/Users/me/Music/tavik Recordings/Warm-up test.wav" },
  set_rating: { id: 3, rating: 2 },
  set_notes: { id: 3, notes: "ok" },
  set_tag: { id: 3, tag: "deep", on: true },
  set_flag: { id: 3, reason: "check" },
  mark_played: { id: 5 },
  set_cleared: { ids: [5], cleared: true },
  set_cue: { id: 3, slot: 2, position: 30 },
  set_membership: { trackId: 3, crateId: 1, sectionId: null, member: true },
  set_timeline: { crateId: 1, clips: [{ trackId: 1, mixBars: null }, [2, 16]] },
  create_crate: { name: "Warm" },
  rename_crate: { id: 1, name: "Friday" },
  delete_crate: { id: 99 },
  move_crate: { id: 1, folderId: null },
  set_crate_archived: { id: 1, archived: false },
  create_folder: { name: "Gigs" },
  rename_folder: { id: 1, name: "Gigs 2" },
  delete_folder: { id: 1 },
  save_set: { name: "Fri", crateId: 1, clips: [{ trackId: 1, mixBars: null }] },
  rename_saved_set: { id: 1, name: "Sat" },
  delete_saved_set: { id: 9 },
  set_saved_set_clips: { id: 1, clips: [] },
  player_load: { id: 3, start: null, play: false },
  player_seek: { seconds: 12 },
  set_audio_output: { name: "XONE 96 USB 1" },
  eject_stick: { stick: "/Volumes/TAVIK" },
  export_usb: { crateIds: [1], setIds: [], tags: [], library: false, stick: "/Volumes/TAVIK", replace: false },
  record_open: { name: "XONE 96 USB 1" },
  record_start: { name: "Set 2026-06-28 22.00", pair: 1 },
  make_tracklist: { path: "/Users/me/Music/tavik Recordings/Set 2026-06-27 22.00.wav" },
  player_load_recording: { id: 2, start: 10, play: false },
  move_recording: { id: 2, folderId: null },
  rename_recording: { id: 3, name: "Warm-up" },
  trash_recording: { id: 99 },
  set_recording_archived: { id: 2, archived: true },
  create_recording_folder: { name: "Bars" },
  rename_recording_folder: { id: 1, name: "Clubs" },
  delete_recording_folder: { id: 5 },
  agent_send: { line: "{}" },
};
const FAILS: Record<string, string> = { trash_recording: "unknown recording" };

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-06-28T20:00:00Z") });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the preview's answers", () => {
  it("fit the JSON form of every command's result", async () => {
    const b = new PreviewBackend();
    // Folders and saved sets exist only once made, so those calls come first.
    await ask(b, "create_folder", { name: "Gigs" });
    await ask(b, "save_set", SAMPLE_ARGS.save_set!);
    for (const [cmd, { result }] of Object.entries(COMMANDS)) {
      const answer = ask(b, cmd, SAMPLE_ARGS[cmd] ?? {});
      if (FAILS[cmd] !== undefined) {
        await expect(answer, cmd).rejects.toBe(FAILS[cmd]);
        continue;
      }
      expect(problems(await answer, result, cmd)).toEqual([]);
    }
  });

  it("come in tasks of their own, in order, when asked apart", async () => {
    const b = new PreviewBackend({ apart: true });
    const order: string[] = [];
    const args: Args = { id: 3, rating: 2 };
    const cases: Array<[string, Promise<unknown>]> = [
      ["rate", ask(b, "set_rating", args)],
      ["read", ask(b, "track_detail", { id: 3 })],
      ["bad", ask(b, "track_detail", { id: 999_999 })],
      ["unknown", ask(b, "no_such_command")],
    ];
    // Changed after the call: the command still sees the arguments as they were given.
    args.rating = 5;
    for (const [name, p] of cases) void p.then(() => order.push(name), () => order.push(`${name} refused`));
    await Promise.resolve();
    await Promise.resolve();
    // Nothing is answered within the caller's own task but the refusal of an unknown command.
    expect(order).toEqual(["unknown refused"]);
    await Promise.allSettled(cases.map(([, p]) => p));
    expect(order).toEqual(["unknown refused", "rate", "read", "bad refused"]);
    const tracks = ((await ask(b, "library_state")) as { tracks: Array<{ id: number; rating: number | null }> }).tracks;
    expect(tracks.find((t) => t.id === 3)?.rating).toBe(2);
  });

  it("fit the JSON form of every event sent meanwhile", async () => {
    const b = new PreviewBackend();
    const seen: Array<[string, unknown]> = [];
    for (const event of Object.keys(EVENTS)) void b.listen(event, (p) => seen.push([event, p]));
    await ask(b, "player_load", { id: 1, start: 0, play: true });
    await ask(b, "record_open", { name: null });
    await ask(b, "record_start", { name: "Take", pair: 0 });
    await ask(b, "export_usb", SAMPLE_ARGS.export_usb!);
    await vi.advanceTimersByTimeAsync(1000);
    await ask(b, "record_stop");
    await ask(b, "player_toggle");
    await vi.advanceTimersByTimeAsync(2000);
    const names = new Set(seen.map(([e]) => e));
    for (const e of ["player", "level", "spectrum", "recorder", "rec-levels", "recordings", "export-progress", "export-done"]) {
      expect(names, e).toContain(e);
    }
    for (const [event, payload] of seen) expect(problems(payload, EVENTS[event]!, event)).toEqual([]);
  });

  it("show the same library on every run", async () => {
    const one = await ask(new PreviewBackend(), "library_state");
    const two = await ask(new PreviewBackend(), "library_state");
    expect(JSON.stringify(one)).toBe(JSON.stringify(two));
  });

  it("hold the demo library", async () => {
    const state = (await ask(new PreviewBackend(), "library_state")) as {
      root: string;
      tracks: Array<{ id: number; path: string; analyzed: boolean }>;
      crates: Array<{ name: string; sections: Array<{ name: string; trackIds: number[] }>; timeline: unknown[] }>;
      folders: unknown[];
      savedSets: unknown[];
    };
    expect(state.root).toBe("/Users/me/Music/vux-crates");
    expect(state.tracks.map((t) => t.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]);
    expect(state.tracks.map((t) => t.analyzed)).toEqual([...Array(12).fill(true), false, false]);
    const [crate] = state.crates;
    const [, date, title] = /^(\d{4}-\d\d-\d\d) (.+)$/.exec(state.tracks[0]!.path.split("/")[6]!)!;
    expect(crate!.name).toBe(`${title} · ${date}`);
    expect(crate!.sections.map((s) => s.name)).toEqual(["House", "Bridge", "Peak 130"]);
    expect(crate!.timeline).toHaveLength(6);
    for (const section of crate!.sections) {
      for (const id of section.trackIds) {
        const path = state.tracks[id - 1]!.path;
        expect(path).toMatch(new RegExp(`^/Users/me/Music/vux-crates/sets/[^/]+/${section.name}/[^/]+ - [^/]+\\.mp3$`));
      }
    }
    expect(crate!.sections.flatMap((s) => s.trackIds).sort((a, b) => a - b)).toHaveLength(14);
    expect(state.folders).toEqual([]);
    expect(state.savedSets).toEqual([]);
  });

  it("give overview peaks of 800 bytes, and detail at 100 and 10 a second", async () => {
    const b = new PreviewBackend();
    const detail = (await ask(b, "track_detail", { id: 1 })) as { peaks: number[] };
    expect(detail.peaks).toHaveLength(800);
    // Quiet intro and outro and a breakdown around the louder body.
    const mean = (from: number, to: number) =>
      detail.peaks.slice(from, to).reduce((s, v) => s + v, 0) / (to - from);
    expect(mean(0, 30)).toBeLessThan(mean(200, 400) * 0.6);
    expect(mean(770, 800)).toBeLessThan(mean(200, 400) * 0.6);
    expect(mean(460, 500)).toBeLessThan(mean(200, 400) * 0.6);
    const state = (await ask(b, "library_state")) as { tracks: Array<{ duration: number | null }> };
    const wave = (await ask(b, "track_waveform", { id: 1 })) as { perSecond: number; peaks: number[] };
    expect(wave.perSecond).toBe(100);
    expect(wave.peaks).toHaveLength(Math.round(state.tracks[0]!.duration! * 100));
    const rec = (await ask(b, "recording_waveform", { id: 1 })) as { perSecond: number };
    expect(rec.perSecond).toBe(10);
    const unanalysed = (await ask(b, "track_detail", { id: 13 })) as { peaks: number[]; envelope: unknown };
    expect(unanalysed).toMatchObject({ peaks: [], envelope: null });
  });

  it("reject unknown commands and bad arguments with the back end's texts", async () => {
    const b = new PreviewBackend();
    await expect(ask(b, "no_such")).rejects.toBe("unknown command `no_such`");
    await expect(ask(b, "set_rating", { id: 3.5, rating: 2 })).rejects.toMatch(
      /^invalid args `id` for command `set_rating`: /,
    );
    await expect(ask(b, "player_load", { id: 99, start: null, play: true })).rejects.toBe("unknown track");
  });

  it("change as the back end would", async () => {
    const b = new PreviewBackend();
    await ask(b, "set_rating", { id: 3, rating: 5 });
    await ask(b, "set_tag", { id: 3, tag: "acid", on: true });
    const id = (await ask(b, "create_crate", { name: "Warm" })) as number;
    await ask(b, "set_membership", { trackId: 3, crateId: id, sectionId: null, member: true });
    const state = (await ask(b, "library_state")) as {
      tracks: Array<{ rating: number; tags: string[] }>;
      crates: Array<{ id: number; loose: number[] }>;
    };
    expect(state.tracks[2]!.rating).toBe(5);
    expect(state.tracks[2]!.tags).toEqual([...state.tracks[2]!.tags].sort());
    expect(state.tracks[2]!.tags).toContain("acid");
    expect(state.crates.find((c) => c.id === id)!.loose).toEqual([3]);
    // Answers are copies: changing one changes nothing in the model.
    state.tracks[2]!.rating = 1;
    const again = (await ask(b, "library_state")) as typeof state;
    expect(again.tracks[2]!.rating).toBe(5);
  });

  it.each(["rescan", "reveal", "eject_stick"])("%s does nothing", async (cmd) => {
    const b = new PreviewBackend();
    const before = JSON.stringify(await ask(b, "library_state"));
    const seen = recorder(b, "library");
    await expect(ask(b, cmd, SAMPLE_ARGS[cmd] ?? {})).resolves.toBeNull();
    expect(JSON.stringify(await ask(b, "library_state"))).toBe(before);
    expect(seen).toEqual([]);
  });

  it("offers no folder to choose", async () => {
    await expect(new PreviewBackend().chooseFolder()).resolves.toBeNull();
  });
});

describe("the preview's player", () => {
  it.each([
    ["player_load", { id: 13, start: null, play: true }, 300],
    ["player_load_recording", { id: 2, start: null, play: true }, 2710.25],
  ])("%s takes the duration it has, or a fallback", async (cmd, args, duration) => {
    const b = new PreviewBackend();
    const seen = recorder(b, "player");
    await ask(b, cmd, args);
    expect(seen.at(-1)!.payload).toMatchObject({ playing: true, position: 0, duration });
  });

  it("falls back to 600 s for a recording without a duration", async () => {
    const b = new PreviewBackend();
    b.model.recordings[1]!.duration = null;
    const seen = recorder(b, "player");
    await ask(b, "player_load_recording", { id: 2, start: 5, play: false });
    expect(seen.at(-1)!.payload).toMatchObject({ recordingId: 2, trackId: null, duration: 600, position: 5 });
  });

  it("advances with the clock, reports every 100 ms and ends at the end", async () => {
    const b = new PreviewBackend();
    const seen = recorder(b, "player");
    await ask(b, "player_load", { id: 13, start: 299, play: true });
    await vi.advanceTimersByTimeAsync(500);
    expect(seen.slice(1, 4).map((s) => s.at)).toEqual([100, 200, 300]);
    expect((seen[3]!.payload as { position: number }).position).toBeCloseTo(299.3, 6);
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen.at(-1)!.payload).toMatchObject({ playing: false, ended: true, position: 300 });
    const count = seen.length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toHaveLength(count);
  });

  it("toggles only with something loaded, and clamps seeks at 0", async () => {
    const b = new PreviewBackend();
    const seen = recorder(b, "player");
    await ask(b, "player_toggle");
    expect(seen).toEqual([]);
    await ask(b, "player_load", { id: 1, start: 10, play: false });
    await ask(b, "player_seek", { seconds: -4 });
    expect(seen.at(-1)!.payload).toMatchObject({ position: 0, playing: false });
    await ask(b, "player_toggle");
    expect(seen.at(-1)!.payload).toMatchObject({ playing: true });
  });

  it("sends level and spectrum every 33 ms while playing, then silence", async () => {
    const b = new PreviewBackend();
    const levels = recorder(b, "level");
    const spectra = recorder(b, "spectrum");
    await ask(b, "player_load", { id: 1, start: 0, play: true });
    await vi.advanceTimersByTimeAsync(100);
    expect(levels.map((l) => l.at)).toEqual([33, 66, 99]);
    expect(spectra).toHaveLength(3);
    expect((spectra[0]!.payload as number[]).length).toBe(32);
    await ask(b, "player_toggle");
    expect(levels.at(-1)!.payload).toBe(0);
    expect(spectra.at(-1)!.payload).toEqual(new Array(32).fill(0));
    const count = levels.length;
    await vi.advanceTimersByTimeAsync(500);
    expect(levels).toHaveLength(count);
  });
});

describe("the preview's export", () => {
  it("sends 21 progress events 80 ms apart and the summary at 1.7 s with one file left out", async () => {
    const b = new PreviewBackend();
    const progress = recorder(b, "export-progress");
    const done = recorder(b, "export-done");
    await ask(b, "export_usb", SAMPLE_ARGS.export_usb!);
    await vi.advanceTimersByTimeAsync(1699);
    expect(progress.map((p) => p.at)).toEqual(Array.from({ length: 21 }, (_, i) => i * 80));
    expect(done).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(done.map((d) => d.at)).toEqual([1700]);
    expect((done[0]!.payload as { skipped: string[] }).skipped).toHaveLength(1);
    const sticks = (await ask(b, "usb_sticks")) as Array<{ name: string; last: { date: string } | null }>;
    expect(sticks[0]!.last!.date).toBe("2026-06-28");
  });

  it("refuses a second export while one runs, and a stick that is not there", async () => {
    const b = new PreviewBackend();
    await ask(b, "export_usb", SAMPLE_ARGS.export_usb!);
    await expect(ask(b, "export_usb", SAMPLE_ARGS.export_usb!)).rejects.toBe("an export is already running");
    await vi.advanceTimersByTimeAsync(1700);
    await expect(ask(b, "export_usb", { ...SAMPLE_ARGS.export_usb, stick: "/Volumes/GONE" })).rejects.toBe(
      "that stick isn't mounted",
    );
  });

  it("lists a FAT32 stick holding this system's export and an HFS+ one holding rekordbox", async () => {
    const sticks = (await ask(new PreviewBackend(), "usb_sticks")) as Array<Record<string, unknown>>;
    expect(sticks.map((s) => [s.name, s.fat32, s.holds, s.last === null])).toEqual([
      ["TAVIK", true, "lumbra", false],
      [sticks[1]!.name, false, "rekordbox", true],
    ]);
    expect(sticks[1]!.format).toMatch(/Mac OS Extended/);
  });
});

describe("the preview's recorder", () => {
  it("offers the two inputs", async () => {
    expect(await ask(new PreviewBackend(), "record_inputs")).toEqual([
      { name: "MacBook Pro Microphone", channels: 1, rate: 48000 },
      { name: "XONE 96 USB 1", channels: 12, rate: 44100 },
    ]);
  });

  it("grows a take every 250 ms by 6 bytes a frame after its 80-byte header", async () => {
    const b = new PreviewBackend();
    const status = recorder(b, "recorder");
    const levels = recorder(b, "rec-levels");
    await ask(b, "record_open", { name: "XONE 96 USB 1" });
    const path = await ask(b, "record_start", { name: "Fri 12/01: Club", pair: 1 });
    expect(path).toBe("/Users/me/Music/tavik Recordings/Fri 12-01- Club.wav");
    await vi.advanceTimersByTimeAsync(1000);
    const takes = status
      .map((s) => (s.payload as { take: { seconds: number; bytes: number; first: number } | null }).take)
      .filter((t) => t !== null && t.seconds > 0);
    expect(takes.map((t) => t!.seconds)).toEqual([0.25, 0.5, 0.75, 1]);
    expect(takes.map((t) => t!.bytes)).toEqual([0.25, 0.5, 0.75, 1].map((s) => 80 + s * 44100 * 6));
    expect(takes[0]!.first).toBe(2);
    expect(levels.map((l) => l.at).slice(0, 3)).toEqual([33, 66, 99]);
    expect((levels[0]!.payload as number[]).length).toBe(12);
  });

  it.each([
    ["without an open input", null, 0, "no input open"],
    ["past the input's channels", "MacBook Pro Microphone", 1, "MacBook Pro Microphone has no channels 3–4"],
  ])("puts a failed start %s in the status", async (_, input, pair, error) => {
    const b = new PreviewBackend();
    const status = recorder(b, "recorder");
    if (input !== null) await ask(b, "record_open", { name: input });
    await ask(b, "record_start", { name: "Take", pair });
    expect(status.at(-1)!.payload).toMatchObject({ recording: false, error });
  });

  it("lists the three demo recordings", async () => {
    const list = (await ask(new PreviewBackend(), "recordings")) as {
      recordings: Array<{ matchedAt: number | null; tracks: unknown[]; folderId: number | null; archived: boolean }>;
      folders: Array<{ id: number; name: string }>;
    };
    const [matched, in_folder, archived] = list.recordings;
    expect(matched!.matchedAt).not.toBeNull();
    expect(matched!.tracks).toHaveLength(3);
    expect(list.folders.find((f) => f.id === in_folder!.folderId)!.name).toBe("Club nights");
    expect(archived!.archived).toBe(true);
  });

  it("matches a recording in ten steps 120 ms apart, then marks it matched", async () => {
    const b = new PreviewBackend();
    const seen = recorder(b, "recordings");
    const path = "/Users/me/Music/tavik Recordings/Set 2026-06-27 22.00.wav";
    await ask(b, "make_tracklist", { path });
    await vi.advanceTimersByTimeAsync(1200);
    const steps = seen.filter((s) => (s.payload as { kind: string }).kind === "matching");
    expect(steps.map((s) => s.at)).toEqual(Array.from({ length: 10 }, (_, i) => i * 120));
    expect(steps.map((s) => (s.payload as { done: number }).done)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(seen.at(-1)).toEqual({ at: 1200, payload: { kind: "changed" } });
    const list = (await ask(b, "recordings")) as { recordings: Array<{ path: string; matchedAt: number | null }> };
    expect(list.recordings.find((r) => r.path === path)!.matchedAt).toBe(Date.parse("2026-06-28T20:00:01.2Z") / 1000 | 0);
  });

  it.each([
    ["move_recording", { id: 1, folderId: 1 }],
    ["rename_recording", { id: 1, name: "Late set" }],
    ["trash_recording", { id: 3 }],
    ["set_recording_archived", { id: 1, archived: true }],
    ["create_recording_folder", { name: "Bars" }],
    ["rename_recording_folder", { id: 1, name: "Clubs" }],
    ["delete_recording_folder", { id: 1 }],
  ])("%s announces the change", async (cmd, args) => {
    const b = new PreviewBackend();
    const seen = recorder(b, "recordings");
    await ask(b, cmd, args);
    expect(seen.map((s) => s.payload)).toEqual([{ kind: "changed" }]);
  });

  it("refuses a recording name that is no file name", async () => {
    await expect(ask(new PreviewBackend(), "rename_recording", { id: 1, name: "a/b" })).rejects.toBe(
      "not a usable file name",
    );
  });
});

describe("the preview's generator and parameters", () => {
  it("is the Lehmer generator with seed 7", () => {
    const rng = new Seeded(7);
    expect(rng.next()).toBe(117649 / 2147483647);
    expect(rng.next()).toBe(((117649 * 16807) % 2147483647) / 2147483647);
  });

  it.each([
    ["", 14],
    ["?tracks=50000", 50000],
    ["?tracks=0", 0],
    ["?tracks=abc", 14],
    ["?tracks=-3", 14],
    ["?tracks=1.5", 14],
    ["?other=1&tracks=200", 200],
  ])("reads %j as %i tracks", (search, tracks) => {
    expect(read_preview_params(search).tracks).toBe(tracks);
  });

  it.each([
    ["", false],
    ["?apart=1", true],
    ["?apart=0", false],
    ["?apart=yes", false],
  ])("reads %j as answers apart: %s", (search, apart) => {
    expect(read_preview_params(search).apart).toBe(apart);
  });

  it("adds generated crates ten to a folder", async () => {
    expect(read_preview_params("?crates=500").crates).toBe(500);
    const state = (await ask(new PreviewBackend({ tracks: 100, crates: 25 }), "library_state")) as {
      crates: { folderId: number | null; loose: number[] }[];
      folders: unknown[];
    };
    expect([state.crates.length, state.folders.length]).toEqual([26, 3]);
    expect(state.crates.at(-1)).toMatchObject({ folderId: 3, loose: expect.arrayContaining([100]) });
  });

  it("adds a long recorded set of three-minute entries", async () => {
    expect(read_preview_params("?setEntries=80").setEntries).toBe(80);
    expect(read_preview_params("?setEntries=-1").setEntries).toBe(0);
    const list = (await ask(new PreviewBackend({ tracks: 40, setEntries: 80 }), "recordings")) as {
      recordings: { duration: number; tracks: { trackId: number; heardFrom: number }[] }[];
    };
    expect(problems(list, COMMANDS.recordings!.result)).toEqual([]);
    const set = list.recordings.at(-1)!;
    expect([list.recordings.length, set.duration, set.tracks.length]).toEqual([4, 4 * 3600, 80]);
    expect(set.tracks[79]!.heardFrom).toBe(79 * 180 + 4);
  });

  it("makes a large library of distinct tracks that fits the forms", async () => {
    const state = (await ask(new PreviewBackend({ tracks: 5000 }), "library_state")) as {
      tracks: Array<{ id: number; path: string }>;
    };
    expect(state.tracks).toHaveLength(5000);
    expect(new Set(state.tracks.map((t) => t.path)).size).toBe(5000);
    expect(problems(state, COMMANDS.library_state!.result)).toEqual([]);
  });
});
