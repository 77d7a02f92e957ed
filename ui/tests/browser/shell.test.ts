// The page shell in Chromium: playback navigation and the keyboard on the preview's back end with
// a fake clock, the header's texts, bad input, and screenshots of the views in both themes.
import { build } from "esbuild";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it, vi } from "vitest";
import type { LibraryState, TimelineClip, TrackInfo } from "../../src/bridge/records";
import { place } from "../../src/mix/mix";
import { launch, open_page, pause_ahead, screenshot_both, type Browser } from "../support/chromium";

// Each check opens its own page and drives a fake clock through seconds of playing; on a busy
// machine that takes longer than the suite's default allowance (a limit, not a measurement).
vi.setConfig({ testTimeout: 120_000 });

let browser: Browser;
let harness = "";
const url = inject("previewUrl");

beforeAll(async () => {
  browser = await launch();
  const out = await build({
    entryPoints: [resolve(import.meta.dirname, "shell-harness.ts")],
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "silent",
  });
  harness = out.outputFiles[0]!.text;
});
afterAll(async () => {
  await browser?.close();
});

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

// The page over the harness's back end, its clock paused once the library shows.
async function open(options: { prefs?: object; noRoot?: boolean; tracks?: number } = {}): Promise<Page> {
  const page = await browser.context.newPage();
  await page.clock.install({ time: new Date("2026-06-28T20:00:00Z") });
  await page.addInitScript(
    ([prefs, noRoot, tracks]) => {
      localStorage.setItem("lumbra.prefs", JSON.stringify(prefs));
      (window as unknown as { __previewOptions: object }).__previewOptions = { noRoot, tracks };
    },
    [options.prefs ?? {}, options.noRoot ?? false, options.tracks] as const,
  );
  await page.addInitScript({ content: harness });
  await page.goto(url);
  await page.waitForSelector('body[data-loaded="true"]');
  await pause_ahead(page, 1000);
  await page.clock.runFor(50);
  return page;
}

const sent = (page: Page, cmd: string): Promise<Record<string, unknown>[]> =>
  page.evaluate(
    (c) =>
      (window as unknown as { __preview: { sent: Sent[] } }).__preview.sent
        .filter((s) => s.cmd === c)
        .map((s) => s.args),
    cmd,
  );

const forget = (page: Page) =>
  page.evaluate(() => {
    (window as unknown as { __preview: { sent: Sent[] } }).__preview.sent.length = 0;
  });

// Runs a command on the back end as another part of the program would.
const backend = (page: Page, cmd: string, args: object) =>
  page.evaluate(
    ([c, a]) =>
      (
        window as unknown as { __preview: { backend: { invoke(c: string, a: object): Promise<unknown> } } }
      ).__preview.backend.invoke(c as string, a as object),
    [cmd, args] as const,
  );

const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(
    ([e, p]) =>
      (
        window as unknown as { __preview: { model: { hub: { emit(e: string, p: unknown): void } } } }
      ).__preview.model.hub.emit(e as string, p),
    [event, payload] as const,
  );

const library = (page: Page) => backend(page, "library_state", {}) as Promise<LibraryState>;

// Changes the back end's model in the page, then announces it as another connection's commit.
async function change(page: Page, fn: string, arg: unknown = null) {
  await page.evaluate(
    ([body, a]) => {
      const m = (window as unknown as { __preview: { model: unknown } }).__preview.model;
      new Function("m", "a", body as string)(m, a);
    },
    [fn, arg] as const,
  );
  await emit(page, "library", { kind: "changed" });
  await page.clock.runFor(50);
}

// Lets the page's answers and the player's reports arrive.
const run = (page: Page, ms = 100) => page.clock.runFor(ms);

async function play(page: Page, id: number, start: number) {
  await backend(page, "player_load", { id, start, play: true });
  await run(page);
}

const title = (page: Page) => page.locator(".shell-title").innerText();
const line = (page: Page) => page.locator(".shell-line").innerText();
const open_crate = (page: Page) => page.locator(".shell-side").getByText("Friday").first().click();

describe("playback navigation", () => {
  it("Ctrl+← plays the previous row within 3 s and goes back to the start after", async () => {
    const page = await open();
    await play(page, 5, 0);
    await run(page, 2400);
    await forget(page);
    await page.keyboard.press("Control+ArrowLeft");
    await run(page);
    expect(await sent(page, "player_load")).toMatchObject([{ id: 4, play: true }]);
    await run(page, 3500);
    await forget(page);
    await page.keyboard.press("Meta+ArrowLeft");
    await run(page);
    expect(await sent(page, "player_seek")).toEqual([{ seconds: 0 }]);
    expect(await sent(page, "player_load")).toEqual([]);
    await page.close();
  });

  it("a track that ends stays without autoNext; with it the next row plays from its first cue, once", async () => {
    const off = await open({ prefs: { autoNext: false } });
    const t5 = (await library(off)).tracks[4]!;
    await play(off, 5, t5.duration! - 0.5);
    await run(off, 1000);
    expect((await sent(off, "player_load")).length).toBe(0);
    await off.close();

    const on = await open();
    const lib = await library(on);
    await play(on, 5, lib.tracks[4]!.duration! - 0.5);
    await run(on, 1000);
    expect(await sent(on, "player_load")).toEqual([{ id: 6, start: lib.tracks[5]!.firstDownbeat, play: true }]);
    // The same track ending again is not acted on twice in a row.
    await forget(on);
    await play(on, 6, lib.tracks[5]!.duration! - 0.5);
    await run(on, 1000);
    await play(on, 6, lib.tracks[5]!.duration! - 0.5);
    await run(on, 1000);
    expect((await sent(on, "player_load")).filter((a) => a.id === 7)).toHaveLength(1);
    await on.close();
  });

  it("steps to rows that are not drawn and brings them into view", async () => {
    const page = await open({ tracks: 2000 });
    expect(await page.locator("#row-1990").count()).toBe(0);
    await play(page, 1990, 0);
    await forget(page);
    await page.keyboard.press("Control+ArrowRight");
    await run(page);
    expect(await sent(page, "player_load")).toMatchObject([{ id: 1991, play: true }]);
    await page.waitForSelector("#row-1991");
    await page.keyboard.press("k");
    await page.keyboard.press("KeyF");
    await run(page);
    expect(await sent(page, "set_flag")).toEqual([{ id: 1990, reason: "check" }]);
    await page.close();
  });

  it("media next steps forward; previous goes back", async () => {
    const page = await open();
    await play(page, 5, 0);
    await run(page, 1000);
    await forget(page);
    await emit(page, "media", "next");
    await run(page);
    expect(await sent(page, "player_load")).toMatchObject([{ id: 6, play: true }]);
    await forget(page);
    await emit(page, "media", "previous");
    await run(page);
    expect(await sent(page, "player_load")).toMatchObject([{ id: 5, play: true }]);
    await page.close();
  });

  it("the timeline starts the next clip at half its mix as the playhead passes end − mix / 2", async () => {
    const page = await open({ prefs: { timeline: true } });
    await open_crate(page);
    const lib = await library(page);
    const clips = lib.crates[0]!.timeline as TimelineClip[];
    const placement = place(clips, new Map(lib.tracks.map((t: TrackInfo) => [t.id, t])));
    const [first, second] = placement.clips;
    const r = first!.end - first!.start - second!.mix / 2;
    await play(page, first!.track.id, r - 0.6);
    await forget(page);
    await run(page, 400);
    expect(await sent(page, "player_load")).toEqual([]);
    await run(page, 400);
    expect(await sent(page, "player_load")).toEqual([{ id: second!.track.id, start: second!.mix / 2, play: true }]);
    await page.close();
  });
});

describe("the keyboard", () => {
  it("1 on an unloaded track with slot 1 empty loads it paused at its first downbeat and sets the cue", async () => {
    const page = await open();
    await page.evaluate(() => {
      const m = (window as unknown as { __preview: { model: { cues: Map<number, unknown[]> } } }).__preview.model;
      m.cues.set(6, [null, null, null, null]);
    });
    const t6 = (await library(page)).tracks[5]!;
    await page.click("#row-6");
    await forget(page);
    await page.keyboard.press("Digit1");
    await run(page);
    expect(await sent(page, "player_load")).toEqual([{ id: 6, start: t6.firstDownbeat, play: false }]);
    expect(await sent(page, "set_cue")).toEqual([{ id: 6, slot: 1, position: t6.firstDownbeat }]);
    await page.close();
  });

  it("Backspace in a crate removes the track and selects the row below, or above for the last", async () => {
    const page = await open();
    await open_crate(page);
    const ids = (await library(page)).crates[0]!.sections.flatMap((s) => s.trackIds);
    const flagged_next = async () => {
      await forget(page);
      await page.keyboard.press("KeyF");
      await run(page);
      return (await sent(page, "set_flag"))[0]?.id;
    };
    await page.click(`#row-${ids[1]}`);
    await page.keyboard.press("Backspace");
    await run(page);
    expect(await sent(page, "set_membership")).toEqual([
      { trackId: ids[1], crateId: 1, sectionId: null, member: false },
    ]);
    expect(await flagged_next()).toBe(ids[2]);
    const last = ids[ids.length - 1]!;
    await page.click(`#row-${last}`);
    await page.keyboard.press("Delete");
    await run(page);
    expect(await flagged_next()).toBe(ids[ids.length - 2]);
    await page.close();
  });

  it("F toggles the flag 'check'; T toggles the timeline; ⇧T on a clip says so", async () => {
    const page = await open();
    await page.click("#row-2");
    await forget(page);
    await page.keyboard.press("KeyF");
    await run(page);
    await page.keyboard.press("KeyF");
    await run(page);
    expect(await sent(page, "set_flag")).toEqual([
      { id: 2, reason: "check" },
      { id: 2, reason: null },
    ]);
    await open_crate(page);
    const timeline_key = page.getByRole("button", { name: /Timeline/ });
    expect(await timeline_key.getAttribute("aria-pressed")).toBe("false");
    await page.keyboard.press("KeyT");
    expect(await timeline_key.getAttribute("aria-pressed")).toBe("true");
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("lumbra.prefs")!).timeline)).toBe(true);
    await page.click("#row-1");
    await page.keyboard.press("Shift+KeyT");
    expect(await page.getByRole("status").innerText()).toBe("Already on the timeline");
    await page.close();
  });

  it("keys typed in a field do nothing, but Ctrl+N works there; Ctrl+\\ hides the sidebar", async () => {
    const page = await open();
    await page.keyboard.press("Control+Backslash");
    expect(await page.locator(".shell-side").getAttribute("inert")).not.toBeNull();
    await page.waitForFunction(() => document.querySelector(".shell-side")!.getBoundingClientRect().width === 0);
    expect(await page.getByRole("button", { name: "Show sidebar" }).getAttribute("aria-pressed")).toBe("false");
    await page.evaluate(() => {
      const field = document.createElement("input");
      field.id = "scratch";
      document.body.append(field);
      field.focus();
    });
    await forget(page);
    await page.keyboard.press("KeyF");
    await page.keyboard.press("j");
    await page.keyboard.press("Space");
    await run(page);
    expect(await page.evaluate(() => (window as unknown as { __preview: { sent: Sent[] } }).__preview.sent)).toEqual([]);
    await page.keyboard.press("Control+KeyN");
    expect(await page.locator(".shell-side").getAttribute("inert")).toBeNull();
    await page.close();
  });
});

describe("the keyboard under a sheet", () => {
  it("is quiet while any sheet is open, and the sheet's Escape closes it", async () => {
    const page = await open();
    const sheets: [string, () => Promise<void>][] = [
      ["Record", () => page.getByRole("button", { name: "Record", exact: true }).click()],
      ["Settings", () => page.getByRole("button", { name: "Settings" }).click()],
      ["Export", () => page.keyboard.press("Control+KeyE")],
    ];
    const played = async () =>
      (await sent(page, "player_load")).length + (await sent(page, "player_toggle")).length;
    for (const [name, show] of sheets) {
      await page.click("#row-2");
      await run(page);
      await show();
      await run(page);
      const dialog = page.getByRole("dialog").first();
      expect(await dialog.isVisible(), name).toBe(true);
      // Nothing in the sheet has the focus that a key could press.
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await forget(page);
      for (const key of ["Space", "j", "KeyF", "Digit1", "Enter", "ArrowRight"]) await page.keyboard.press(key);
      await run(page);
      expect(await played(), name).toBe(0);
      expect(await sent(page, "set_flag"), name).toEqual([]);
      expect(await sent(page, "set_cue"), name).toEqual([]);
      await page.keyboard.press("Escape");
      await run(page);
      expect(await page.getByRole("dialog").count(), name).toBe(0);
      // Closed: Space plays again.
      await forget(page);
      await page.keyboard.press("Space");
      await run(page);
      expect(await played(), name).toBeGreaterThan(0);
    }
    await page.close();
  });
});

describe("events and texts", () => {
  it("shows the analysis under way, and a change reloads and asks for details afresh", async () => {
    const page = await open();
    await emit(page, "library", { kind: "analyzing", done: 3, total: 12 });
    await run(page);
    expect(await page.locator(".shell-readout").innerText()).toBe("ANALYSING 3/12");
    await emit(page, "library", { kind: "syncing" });
    await emit(page, "library", { kind: "analyzing", done: 12, total: 12 });
    await run(page);
    expect(await page.locator(".shell-readout").innerText()).toBe("SCANNING");
    await forget(page);
    await emit(page, "library", { kind: "changed" });
    await emit(page, "library", { kind: "renamed" });
    await run(page);
    expect(await page.locator(".shell-readout").innerText()).toBe("");
    expect(await sent(page, "library_state")).toEqual([{}]);
    expect(await sent(page, "track_detail")).toEqual([{ id: 1 }]);
    await page.close();
  });

  it("heads a crate with its length and tempo range, and a deleted one as Crate", async () => {
    const page = await open();
    expect([await line(page), await title(page)]).toEqual(["LIBRARY", "All tracks\n14"]);
    await open_crate(page);
    const lib = await library(page);
    const tracks = lib.tracks.filter((t) => t.duration !== null);
    const minutes = Math.floor(tracks.reduce((s, t) => s + t.duration!, 0) / 60);
    const bpms = tracks.map((t) => Math.round(t.bpm!));
    const expected = `CRATE · ${Math.floor(minutes / 60)}H ${String(minutes % 60).padStart(2, "0")} · ${Math.min(...bpms)}–${Math.max(...bpms)} BPM`;
    expect(await line(page)).toBe(expected);
    expect(await title(page)).toBe("Friday · 2026-06-28\n14");
    await change(page, "m.crates = []");
    expect(await title(page)).toBe("Crate\n0");
    await page.close();
  });

  it("offers CLEAR PLAYED in the Inbox, then UNDO until the view changes", async () => {
    const page = await open();
    await change(
      page,
      `for (const s of m.crates[0].sections) s.trackIds = s.trackIds.filter((id) => id > 4);
       m.byId.get(4).played = true;`,
    );
    await page.locator(".shell-side").getByText("Inbox").click();
    const clear = page.getByRole("button", { name: "CLEAR PLAYED · 2" });
    expect(await clear.getAttribute("title")).toBe("Played tracks leave the Inbox; they stay in All tracks");
    await forget(page);
    await clear.click();
    await run(page);
    expect(await sent(page, "set_cleared")).toEqual([{ ids: [3, 4], cleared: true }]);
    await page.getByRole("button", { name: "UNDO" }).click();
    await run(page);
    expect((await sent(page, "set_cleared"))[1]).toEqual({ ids: [3, 4], cleared: false });
    await page.close();
  });

  it("shows a refusal's text, a title's markup as text, and takes no dropped file", async () => {
    const page = await open();
    await page.evaluate(() => {
      (window as unknown as { __preview: { fail: Record<string, string> } }).__preview.fail.set_flag =
        "database is locked";
    });
    await page.keyboard.press("KeyF");
    await run(page);
    expect(await page.getByRole("status").innerText()).toBe("database is locked");
    await change(page, 'm.byId.get(1).title = "<b>Bold</b> & <img src=x onerror=alert(1)>"');
    expect(await page.locator("#row-1").innerText()).toContain("<b>Bold</b> & <img src=x onerror=alert(1)>");
    expect(await page.locator("#row-1 b, #row-1 img").count()).toBe(0);
    const refused = await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(["x"], "dropped.mp3", { type: "audio/mpeg" }));
      const over = new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true });
      const drop = new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true });
      return [document.body.dispatchEvent(over), document.body.dispatchEvent(drop)];
    });
    expect(refused).toEqual([false, false]);
    expect(page.url()).toBe(url);
    await page.close();
  });

  it("without a music folder offers to choose one in settings", async () => {
    const page = await open({ noRoot: true });
    expect(await title(page)).toBe("All tracks");
    await page.getByRole("button", { name: "Choose your music folder" }).click();
    expect(await page.getByRole("dialog", { name: "Settings" }).isVisible()).toBe(true);
    // Keys do nothing while the settings are open.
    await forget(page);
    await page.keyboard.press("Control+ArrowRight");
    await run(page);
    expect(await sent(page, "player_load")).toEqual([]);
    await page.close();
  });
});

describe("screenshots of the preview", () => {
  it("photographs each view in both themes", async () => {
    const page = await open_page(browser.context, url);
    await page.waitForSelector('body[data-loaded="true"]');
    const side = page.locator(".shell-side");
    const shots: [string, () => Promise<void>][] = [
      ["shell-all-tracks", async () => {}],
      ["shell-inbox", () => side.getByText("Inbox").click()],
      ["shell-flagged", () => side.getByText("Flagged").click()],
      ["shell-crate", () => side.getByText("Friday").first().click()],
      ["shell-settings", () => page.getByRole("button", { name: "Settings" }).click()],
      [
        "shell-sidebar-hidden",
        async () => {
          await page.keyboard.press("Escape");
          await page.getByRole("button", { name: "Hide sidebar" }).click();
          await page.waitForFunction(() => document.querySelector(".shell-side")!.getBoundingClientRect().width === 0);
        },
      ],
    ];
    for (const [name, get_there] of shots) {
      await get_there();
      expect(await screenshot_both(page, name)).toHaveLength(2);
    }
    await page.close();
    const empty = await open({ noRoot: true });
    expect(await screenshot_both(empty, "shell-no-folder")).toHaveLength(2);
    await empty.close();
  });
});
