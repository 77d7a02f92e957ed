// The recordings in Chromium on the preview's back end: the sidebar's RECORDINGS, the recording
// view's keys and menu, matching with its progress, the copied tracklist, refusals, drops, Ctrl+← on a
// recording on deck, and screenshots in both themes. The page's clock is paused once the library
// shows, and run on by each check.
import { build } from "esbuild";
import { resolve } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it, vi } from "vitest";
import type { LibraryState, TrackInfo } from "../../src/bridge/records";
import { launch, pause_ahead, screenshot_both, type Browser } from "../support/chromium";

// A loaded machine takes long over a page; this is an allowance, not a measurement.
vi.setConfig({ testTimeout: 120_000 });

let browser: Browser;
let harness = "";
const url = inject("previewUrl");

beforeAll(async () => {
  browser = await launch();
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(url).origin });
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

interface Harness {
  sent: { cmd: string; args: Record<string, unknown> }[];
  fail: Record<string, string>;
  backend: { invoke(c: string, a: object): Promise<unknown> };
  model: { recordings: { id: number; name: string; path: string }[]; recordings_changed(): void };
}

async function open(prefs: object = {}): Promise<Page> {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(10_000);
  await page.clock.install({ time: new Date("2026-06-28T20:00:00Z") });
  await page.addInitScript((p) => localStorage.setItem("lumbra.prefs", JSON.stringify({ autoNext: true, ...p })), prefs);
  await page.addInitScript({ content: harness });
  await page.goto(url);
  await page.waitForSelector('body[data-loaded="true"]');
  await page.locator(".sb-row.recording").first().waitFor();
  await pause_ahead(page, 1000);
  await page.clock.runFor(50);
  return page;
}

const run = (page: Page, ms = 100) => page.clock.runFor(ms);
const sent = (page: Page, cmd: string) =>
  page.evaluate(
    (c) => (window as unknown as { __preview: Harness }).__preview.sent.filter((s) => s.cmd === c).map((s) => s.args),
    cmd,
  );
const backend = (page: Page, cmd: string, args: object) =>
  page.evaluate(
    ([c, a]) => (window as unknown as { __preview: Harness }).__preview.backend.invoke(c as string, a as object),
    [cmd, args] as const,
  );
const refuse = (page: Page, cmd: string, text: string) =>
  page.evaluate(([c, t]) => ((window as unknown as { __preview: Harness }).__preview.fail[c!] = t!), [cmd, text]);

const SET1 = "Set 2026-06-20 23.10";
const SET2 = "Set 2026-06-27 22.00";
const section = (page: Page) => page.locator('section[aria-label="Recordings"]');
const row = (page: Page, name: string): Locator =>
  section(page).locator(".sb-row.recording", { has: page.locator(".sb-name", { hasText: new RegExp(`^${name}$`) }) });
// The section's rows, in order, as "name count" with nested ones indented.
const rows = (page: Page) =>
  section(page)
    .locator(".sb-row")
    .evaluateAll((els) =>
      els.map((r) => {
        const count = r.querySelector(".sb-count")?.textContent;
        return `${r.classList.contains("nested") ? "  " : ""}${r.querySelector(".sb-name")?.textContent}${count == null ? "" : ` ${count}`}`;
      }),
    );
const line = async (page: Page) => (await page.locator(".shell-line").textContent())!.replace(/\s+/g, " ");
const title = (page: Page) => page.locator(".shell-title-name").innerText();
const toast = (page: Page) =>
  page.locator(".toast").evaluate((t) => [t.textContent, t.classList.contains("error")] as [string, boolean]);
const key = (page: Page, name: string) => page.locator(".shell-header-keys").getByRole("button", { name, exact: true });

async function row_menu(page: Page, name: string, item: string, twice = false) {
  await row(page, name).click({ button: "right" });
  const action = page.getByRole("menuitem", { name: item, exact: true });
  await action.click();
  if (twice) await page.getByRole("menuitem", { name: "Click again to move to Trash" }).click();
}

async function view(page: Page, name: string) {
  await row(page, name).locator(".sb-entry").click();
  await expect.poll(() => title(page)).toBe(name);
}

describe("matching and the tracklist", () => {
  it("Find tracks lights the row amber and counts up in the header until the toast says what was found", async () => {
    const page = await open();
    await view(page, SET2);
    expect(await line(page)).toBe("RECORDING · 45:10");
    await key(page, "Find tracks").click();
    const seen: string[] = [];
    for (let t = 0; t < 1400; t += 40) {
      await run(page, 40);
      const text = await line(page);
      if (seen.at(-1) !== text) seen.push(text);
      if (t === 200) {
        const led = row(page, SET2).locator(".led");
        expect(await led.getAttribute("class")).toContain("on");
        expect(await led.getAttribute("style")).toContain("var(--warn)");
        // No second match from the keys or the menu while one runs.
        expect(await key(page, "Find tracks").count()).toBe(0);
      }
    }
    const percents = seen.map((s) => /MATCHING \d+%/.exec(s)?.[0]).filter((p) => p !== undefined);
    expect(percents.filter((p) => p !== "MATCHING 0%")).toEqual(
      Array.from({ length: 10 }, (_, i) => `MATCHING ${(i + 1) * 10}%`),
    );
    expect(seen.at(-1)).toBe("RECORDING · 45:10 · 3 TRACKS");
    expect(await toast(page)).toEqual([`${SET2}: 3 tracks found`, false]);
    expect((await row(page, SET2).locator(".led").getAttribute("style")) ?? "").not.toContain("--warn");
    expect(await row(page, SET2).locator(".sb-count").innerText()).toBe("3");
    expect(await sent(page, "make_tracklist")).toEqual([{ path: `/Users/me/Music/tavik Recordings/${SET2}.wav` }]);
    await page.close();
  });

  it("Copy tracklist writes one line an entry with hours, artist and title", async () => {
    const page = await open();
    await view(page, SET1);
    const lib = (await backend(page, "library_state", {})) as LibraryState;
    const t = (id: number) => lib.tracks.find((x: TrackInfo) => x.id === id)!;
    await key(page, "Copy tracklist").click();
    await expect.poll(() => key(page, "Copied").count()).toBe(1);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      [
        `0:00:00 ${t(2).artist} – ${t(2).title}`,
        `0:06:02 ${t(5).artist} – ${t(5).title}`,
        `0:13:10 ${t(10).artist} – ${t(10).title}`,
      ].join("\n"),
    );
    await page.close();
  });
});

describe("changes and refusals", () => {
  it("trashing the open recording from More returns to All tracks with its toast", async () => {
    const page = await open();
    await view(page, SET1);
    const more = await key(page, "More").boundingBox();
    await key(page, "More").click();
    const menu = await page.getByRole("menu").boundingBox();
    expect([Math.round(menu!.x), Math.round(menu!.y)]).toEqual([
      Math.round(more!.x + more!.width - 190),
      Math.round(more!.y + more!.height + 6),
    ]);
    expect(await page.getByRole("menuitem").allInnerTexts()).toEqual([
      "Find tracks again",
      "Show in Files",
      "Archive",
      "Move to Trash",
    ]);
    await page.getByRole("menuitem", { name: "Move to Trash" }).click();
    await page.getByRole("menuitem", { name: "Click again to move to Trash" }).click();
    await expect.poll(() => title(page)).toBe("All tracks");
    expect(await toast(page)).toEqual([`${SET1} moved to the Trash`, false]);
    expect(await row(page, SET1).count()).toBe(0);
    await page.close();
  });

  it("a refused rename or trash shows the back end's text and the row keeps its name and place", async () => {
    const page = await open();
    const before = await rows(page);
    await row(page, SET1).locator(".sb-entry").dblclick();
    const field = section(page).getByPlaceholder("Rename recording");
    await field.fill("Friday: 1/2");
    await field.press("Enter");
    await expect.poll(() => toast(page)).toEqual(["not a usable file name", true]);
    expect(await rows(page)).toEqual(before);

    await refuse(page, "trash_recording", "Still recording: stop the take first");
    await view(page, SET1);
    await row_menu(page, SET1, "Move to Trash", true);
    await expect.poll(() => toast(page)).toEqual(["Still recording: stop the take first", true]);
    expect(await rows(page)).toEqual(before);
    expect(await title(page)).toBe(SET1);
    await page.close();
  });

  it("archives with a toast and brings it back from the archive", async () => {
    const page = await open({ setsArchivedOpen: true });
    await row_menu(page, SET1, "Archive");
    await expect.poll(() => toast(page)).toEqual(["Archived", false]);
    await expect.poll(() => rows(page)).toEqual(["Club nights 1", `  ${SET2}`, "Archived 2", `  ${SET1} 3`, "  Warm-up test"]);
    await row_menu(page, SET1, "Unarchive");
    await expect.poll(() => toast(page)).toEqual(["Back from the archive", false]);
    await expect.poll(() => rows(page)).toEqual(["Club nights 1", `  ${SET2}`, `${SET1} 3`, "Archived 1", "  Warm-up test"]);
    await page.close();
  });

  it("a recording dragged onto a closed folder moves there and the folder opens; onto the heading it leaves", async () => {
    const page = await open({ closedSetFolders: [1] });
    expect(await rows(page)).toEqual(["Club nights 1", `${SET1} 3`, "Archived 1"]);
    await row(page, SET1).dragTo(section(page).locator(".sb-row.folder"));
    // In the back end's order.
    await expect.poll(() => rows(page)).toEqual(["Club nights 2", `  ${SET1} 3`, `  ${SET2}`, "Archived 1"]);
    expect(await sent(page, "move_recording")).toEqual([{ id: 1, folderId: 1 }]);
    await row(page, SET2).dragTo(section(page).locator(".sb-head"));
    await expect.poll(() => rows(page)).toEqual(["Club nights 1", `  ${SET1} 3`, SET2, "Archived 1"]);
    await page.close();
  });

  it("a recording's name holding markup shows its characters", async () => {
    const page = await open();
    // A file's name: anything but a slash.
    const name = '<b>Late & <img src=x onerror="window.hit=1">';
    await page.evaluate((n) => {
      const m = (window as unknown as { __preview: Harness }).__preview.model;
      Object.assign(m.recordings[0]!, { name: n, path: `/Users/me/Music/tavik Recordings/${n}.wav` });
      m.recordings_changed();
    }, name);
    await run(page);
    await view(page, name);
    expect(await row(page, name).locator(".sb-entry").getAttribute("title")).toBe(name);
    expect(await page.locator(".sidebar b, .sidebar img, .shell-header b, .shell-header img").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { hit?: number }).hit)).toBeUndefined();
    await page.close();
  });
});

describe("a recording on deck", () => {
  it("plays from its view, Ctrl+← goes to the entry before within 3 s of an entry's start and to its start after", async () => {
    const page = await open();
    await view(page, SET1);
    await key(page, "Play set").click();
    await run(page);
    expect(await sent(page, "player_load_recording")).toEqual([{ id: 1, start: 0, play: true }]);
    await expect.poll(() => key(page, "Pause").count()).toBe(1);
    const seeks = async (at: number) => {
      await backend(page, "player_seek", { seconds: at });
      await run(page);
      await page.keyboard.press("Control+ArrowLeft");
      await run(page);
      return ((await sent(page, "player_seek")).at(-1) as { seconds: number }).seconds;
    };
    // The entries start at 0, 362.5 and 790 s.
    expect(await seeks(364)).toBe(0);
    expect(await seeks(370)).toBe(362.5);
    expect(await seeks(792)).toBe(362.5);
    expect(await seeks(800)).toBe(790);
    // Its waveform was fetched once for this time on deck; another recording fetches its own.
    await key(page, "Pause").click();
    await run(page);
    await key(page, "Play").click();
    await run(page);
    expect(await sent(page, "recording_waveform")).toEqual([{ id: 1 }]);
    await view(page, SET2);
    await key(page, "Play set").click();
    await run(page);
    expect(await sent(page, "recording_waveform")).toEqual([{ id: 1 }, { id: 2 }]);
    await page.close();
  });
});

describe("screenshots", () => {
  it("the recording view playing its second entry; RECORDINGS with Club nights and the archive open", async () => {
    const page = await open({ setsArchivedOpen: true });
    await view(page, SET1);
    await key(page, "Play set").click();
    await run(page);
    await backend(page, "player_seek", { seconds: 401 });
    await run(page, 300);
    await expect.poll(() => page.locator(".console-sub").innerText()).not.toBe("");
    // The current entry is the list's deck row, and the console names it.
    const second = await page.locator('.trk-row[data-index="1"] .trk-text').innerText();
    expect(await page.locator(".trk-row.deck .trk-text").allInnerTexts()).toEqual([second]);
    expect((await page.locator(".console-sub").innerText()).toLowerCase()).toContain(second.toLowerCase());
    expect(await screenshot_both(page, "recording-view")).toHaveLength(2);
    // Another recording being matched: its row amber inside its folder, the header counting.
    await view(page, SET2);
    await key(page, "Find tracks").click();
    await run(page, 500);
    expect(await screenshot_both(page, "recordings-matching")).toHaveLength(2);
    await page.close();
  });
});
