// The console and the timeline in Chromium on the preview's mock back end: canvas pixels, the
// seeks a click and a burst of scrubs send, native drag and drop on the lane, the keys of the
// panel, refusals, and screenshots in both themes. The components are shown by a small scene page
// (harness/), built once by Vite and served from a temporary folder.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { build, preview, type PreviewServer } from "vite";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launch, open_page, screenshot_both, type Browser } from "../support/chromium";

const UI = resolve(import.meta.dirname, "../..");
let server: PreviewServer;
let out: string;
let base: string;
let browser: Browser;

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "lumbra-scene-"));
  await build({
    root: UI,
    logLevel: "warn",
    build: {
      outDir: out,
      emptyOutDir: true,
      // A page for the checks only: no time spent making it small.
      minify: false,
      rollupOptions: { input: resolve(UI, "tests/browser/harness/index.html") },
    },
  });
  server = await preview({
    root: UI,
    logLevel: "warn",
    build: { outDir: out },
    preview: { host: "127.0.0.1", port: 0, strictPort: true, open: false },
  });
  const address = server.httpServer.address();
  if (address === null || typeof address === "string") throw new Error("no port");
  base = `http://127.0.0.1:${address.port}/tests/browser/harness/index.html`;
  browser = await launch();
  // The build shares the machine with the other browser files running beside this one.
}, 180_000);

afterAll(async () => {
  await browser?.close();
  if (server !== undefined) await new Promise<void>((done) => server.httpServer.close(() => done()));
  if (out !== undefined) rmSync(out, { recursive: true, force: true });
});

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

async function scene(query: string): Promise<Page> {
  const page = await open_page(browser.context, `${base}?${query}`);
  await page.waitForFunction(() => (window as unknown as { scene: { ready: boolean } }).scene?.ready === true);
  return page;
}

const sent = (page: Page, cmd?: string): Promise<Sent[]> =>
  page.evaluate(
    (c) => (window as unknown as { scene: { sent: Sent[] } }).scene.sent.filter((s) => c === undefined || s.cmd === c),
    cmd,
  );
const toasts = (page: Page) => page.evaluate(() => (window as unknown as { scene: { toasts: unknown[] } }).scene.toasts);
const clear_sent = (page: Page) => page.evaluate(() => void ((window as unknown as { scene: { sent: Sent[] } }).scene.sent = []));

// RGBA of the console waveform's pixel at CSS (x, y), and the colour a custom property names
// there, both as the canvas sees them.
async function pixel(page: Page, x: number, y: number): Promise<number[]> {
  return page.evaluate(
    ([px, py]) => {
      const c = document.querySelector("canvas[data-testid=console-wave]") as HTMLCanvasElement;
      const r = window.devicePixelRatio;
      return Array.from(c.getContext("2d")!.getImageData(Math.floor(px! * r), Math.floor(py! * r), 1, 1).data);
    },
    [x, y],
  );
}

async function colour(page: Page, name: string): Promise<number[]> {
  return page.evaluate((n) => {
    const c = document.querySelector("canvas[data-testid=console-wave]") as HTMLCanvasElement;
    const probe = document.createElement("canvas").getContext("2d")!;
    probe.fillStyle = getComputedStyle(c).getPropertyValue(n).trim();
    probe.fillRect(0, 0, 1, 1);
    return Array.from(probe.getImageData(0, 0, 1, 1).data);
  }, name);
}

const rgb = (v: number[]) => v.slice(0, 3);

// Waits until the console's waveform shows its picture: a non-transparent playhead column.
async function drawn(page: Page) {
  await page.waitForFunction(() => {
    const c = document.querySelector("canvas[data-testid=console-wave]") as HTMLCanvasElement | null;
    const deck = (window as unknown as { scene: { deck: { duration: number; position: number; zoom: number } } }).scene.deck;
    if (c === null || c.width === 0 || !(deck.duration > 0)) return false;
    const span = deck.duration / deck.zoom;
    const start = Math.min(Math.max(0, deck.position - span / 2), Math.max(0, deck.duration - span));
    const x = Math.floor(((deck.position - start) / span) * c.clientWidth * window.devicePixelRatio) + 1;
    return c.getContext("2d")!.getImageData(x, 1, 1, 1).data[3]! > 0;
  });
}

// Colours equal but for the rounding of translucent pixels read back from a canvas.
function same_colour(got: number[], want: number[]) {
  const off = rgb(got).map((v, i) => Math.abs(v - want[i]!));
  expect(Math.max(...off), `${rgb(got)} against ${rgb(want)}`).toBeLessThanOrEqual(2);
}

async function geometry(page: Page) {
  return page.evaluate(() => {
    const c = document.querySelector("canvas[data-testid=console-wave]") as HTMLCanvasElement;
    const deck = (window as unknown as { scene: { deck: { duration: number; position: number } } }).scene.deck;
    const rect = c.getBoundingClientRect();
    return { width: c.clientWidth, left: rect.left, top: rect.top, ...deck };
  });
}

describe("console pixels", () => {
  it("draws the playhead in --wv-head and played and unplayed columns in their colours, in both themes", async () => {
    const page = await scene("play=1&at=100&noTimeline=1");
    await drawn(page);
    const g = await geometry(page);
    const head = Math.floor((g.position / g.duration) * g.width) + 1;
    const played = 2 * Math.floor((head - 40) / 2);
    const unplayed = 2 * Math.floor((head + 40) / 2);
    const check = async () => {
      same_colour(await pixel(page, head, 2), await colour(page, "--wv-head"));
      same_colour(await pixel(page, played, 28), await colour(page, "--wv-body-played"));
      same_colour(await pixel(page, unplayed, 28), await colour(page, "--wv-body"));
    };
    await check();
    const dark = await pixel(page, head, 2);
    // Choosing "Light" redraws the canvas in the display's colours, without a reload.
    await page.evaluate(() => (window as unknown as { scene: { theme(m: string): void } }).scene.theme("light"));
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
    await check();
    expect(rgb(await pixel(page, head, 2))).not.toEqual(rgb(dark));
    expect(rgb(await colour(page, "--wv-head"))).toEqual([0xe0, 0x32, 0x1f]);
    await page.close();
  });

  it("keeps the overview drawn when the detail waveform fails", async () => {
    const page = await scene("play=1&at=100&zoom=8&noTimeline=1&fail=track_waveform");
    await drawn(page);
    const g = await geometry(page);
    const lit = await page.evaluate(() => {
      const c = document.querySelector("canvas[data-testid=console-wave]") as HTMLCanvasElement;
      const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i]! > 0) n++;
      return n;
    });
    expect(g.duration).toBeGreaterThan(0);
    expect(lit).toBeGreaterThan(1000);
    expect((await sent(page, "track_waveform")).length).toBeGreaterThan(0);
    await page.close();
  });
});

describe("console on the mock", () => {
  it("seeks once per click, gathers a burst of scrubs into one clamped seek, reads its zoom", async () => {
    const page = await scene("play=1&at=100&noTimeline=1");
    await drawn(page);
    const g = await geometry(page);
    await clear_sent(page);
    await page.mouse.click(g.left + g.width / 4, g.top + 28);
    await page.waitForTimeout(100);
    const clicked = await sent(page, "player_seek");
    expect(clicked).toHaveLength(1);
    expect(clicked[0]!.args.seconds as number).toBeCloseTo(g.duration / 4, 0);

    // deltaX of each wheel event in one burst, and where the one seek goes from 100 s.
    for (const [deltas, want] of [
      [[30, 30, 30], 100 + (90 / g.width) * g.duration],
      [[4000, 4000], g.duration],
    ] as const) {
      await page.evaluate(() => window.scene.player.seek(100));
      await page.waitForFunction(() => Math.abs(window.scene.deck.position - 100) < 0.01);
      await clear_sent(page);
      await page.evaluate((ds) => {
        const c = document.querySelector("canvas[data-testid=console-wave]")!;
        for (const dx of ds) c.dispatchEvent(new WheelEvent("wheel", { deltaX: dx, deltaY: 0, cancelable: true }));
      }, deltas);
      await page.waitForTimeout(150);
      const seeks = await sent(page, "player_seek");
      expect(seeks).toHaveLength(1);
      expect(seeks[0]!.args.seconds as number).toBeCloseTo(want, 1);
    }

    const zin = page.getByRole("button", { name: "Zoom in" }).last();
    await zin.click();
    expect(await page.locator(".console-readout").textContent()).toBe("×1.3");
    for (let i = 0; i < 10; i++) await zin.click();
    expect(await page.locator(".console-readout").textContent()).toBe("×12");
    await page.close();
  });

  it("shows an empty second line for a recording between entries, and the entry inside one", async () => {
    const page = await scene("rec=1&at=1300&noTimeline=1");
    await drawn(page);
    expect(await page.locator(".console-title").textContent()).toBe("Set 2026-06-20 23.10");
    expect(await page.locator(".console-sub").textContent()).toBe("");
    expect(await page.locator("[aria-label=Total]").textContent()).toBe("1:02:05");
    await page.close();
    const inside = await scene("rec=1&at=500&noTimeline=1");
    await inside.waitForFunction(() => document.querySelector(".console-sub")?.textContent !== "");
    expect(await inside.locator(".console-sub").textContent()).toBe("Slow Engine · Ilse Moran");
    await inside.close();
  });
});

const lane = (page: Page) => page.locator("[data-testid=tl-lane]");
const clip_order = async (page: Page) =>
  (await page.locator(".tl-clip").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")))) as string[];
const last_timeline = async (page: Page) => {
  const all = await sent(page, "set_timeline");
  return (all[all.length - 1]?.args.clips as { trackId: number; mixBars: number | null }[] | undefined)?.map(
    (c) => c.trackId,
  );
};

describe("timeline on the mock", () => {
  it("inserts a dragged track where it is dropped and moves a dragged clip", async () => {
    const page = await scene("play=1");
    await page.locator(".tl-next-row").first().waitFor();
    const title = (await page.locator(".tl-next-row .tl-next-title").first().textContent())!;
    const box = (await lane(page).boundingBox())!;
    // While dragged over the lane the insertion marker shows where it would go; it leaves with
    // the drag.
    const row = (await page.locator(".tl-next-row").first().boundingBox())!;
    await page.mouse.move(row.x + 20, row.y + row.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 40, box.y + 100, { steps: 5 });
    await page.locator("[data-testid=tl-marker]").waitFor();
    await page.mouse.move(box.x + 40, box.y - 150, { steps: 5 });
    await page.locator("[data-testid=tl-marker]").waitFor({ state: "detached" });
    await page.mouse.up();
    await page.locator(".tl-next-row").first().dragTo(lane(page), { targetPosition: { x: 4, y: 100 } });
    await page.waitForFunction((t) => document.querySelector(".tl-clip b")?.textContent === t, title);
    const order = await last_timeline(page);
    expect(order).toHaveLength(7);
    expect(order!.slice(1)).toEqual([1, 3, 5, 8, 10, 12]);
    // The first clip dragged to the end moves there and loses its mix length.
    await page.locator(".tl-clip").first().dragTo(lane(page), { targetPosition: { x: box.width - 4, y: 100 } });
    await page.waitForFunction(() => document.querySelectorAll(".tl-clip").length === 7);
    await page.waitForTimeout(100);
    expect((await last_timeline(page))!.slice(-1)).toEqual([order![0]]);
    await page.close();
  });

  it("adds a suggestion after the anchor with + and selects it", async () => {
    const page = await scene("play=1");
    await page.getByRole("button", { name: "Slow Engine, Ilse Moran" }).click();
    await page.locator("[aria-label='Next after Slow Engine']").waitFor();
    const add = page.locator("[aria-label^='Add '][aria-label$=' after Slow Engine']").first();
    const label = (await add.getAttribute("aria-label"))!;
    const title = label.slice(4, -" after Slow Engine".length);
    await add.click();
    await page.waitForFunction(() => document.querySelectorAll(".tl-clip").length === 7);
    expect((await clip_order(page))[3]!.startsWith(`${title}, `)).toBe(true);
    await expect_selected(page, title);
    await page.close();
  });

  it("removes a focused clip with Backspace", async () => {
    const page = await scene("play=1");
    await page.getByRole("button", { name: "Copper Line, Pell Ostrander" }).focus();
    await page.keyboard.press("Backspace");
    await page.waitForFunction(() => document.querySelectorAll(".tl-clip").length === 5);
    expect(await last_timeline(page)).toEqual([1, 3, 5, 10, 12]);
    await page.close();
  });

  it("arms Start over for 3 s and clears the timeline on a second click", async () => {
    const page = await scene("play=1");
    await page.getByRole("button", { name: "Start over" }).click();
    expect(await page.getByRole("button", { name: "Click again to clear" }).count()).toBe(1);
    await page.clock.fastForward(3100);
    await page.getByRole("button", { name: "Start over" }).waitFor();
    expect(await sent(page, "set_timeline")).toEqual([]);
    await page.getByRole("button", { name: "Start over" }).click();
    await page.getByRole("button", { name: "Click again to clear" }).click();
    await page.getByText("Drop tracks here").waitFor();
    expect(await last_timeline(page)).toEqual([]);
    await page.close();
  });

  it("shows a refused edit's text and the stored clips after the reload", async () => {
    const page = await scene("play=1&fail=set_timeline");
    await page.getByRole("button", { name: "Copper Line, Pell Ostrander" }).focus();
    await page.keyboard.press("Backspace");
    await page.waitForFunction(() => (window as unknown as { scene: { toasts: unknown[] } }).scene.toasts.length > 0);
    expect(await toasts(page)).toEqual([["refused: set_timeline", true]]);
    await page.waitForFunction(() => document.querySelectorAll(".tl-clip").length === 6);
    await page.close();
  });

  it("saves the timeline as a set named after the crate and the day", async () => {
    const page = await scene("play=1");
    await page.getByRole("button", { name: "Save as set" }).click();
    await page.waitForFunction(() => (window as unknown as { scene: { toasts: unknown[] } }).scene.toasts.length > 0);
    expect(await toasts(page)).toEqual([["Saved as Friday · 28 Jun", false]]);
    await page.close();
  });
});

async function expect_selected(page: Page, title: string) {
  await page.waitForFunction(
    (t) => document.querySelector(".tl-selected b")?.textContent === t,
    title,
  );
}

// The page itself, with the shell around the two panels: the demo crate opened with the timeline
// shown and its first track playing.
async function page_with_timeline(): Promise<Page> {
  const page = await open_page(browser.context, inject("previewUrl"));
  await page.evaluate(() => localStorage.setItem("lumbra.prefs", JSON.stringify({ timeline: true })));
  await page.reload();
  await page.getByRole("button", { name: /^Friday/ }).first().click();
  await page.locator(".tl-clip").first().waitFor();
  return page;
}

describe("in the page", () => {
  it("plays the selected track in the console and moves a dragged clip on the timeline", async () => {
    const page = await page_with_timeline();
    await page.keyboard.press("Space");
    await page.locator(".console-title", { hasText: "Low Tide Signal" }).waitFor();
    await drawn_in_page(page);
    expect(await clip_order(page)).toHaveLength(6);
    const first = (await clip_order(page))[0]!;
    const box = (await lane(page).boundingBox())!;
    await page.locator(".tl-clip").first().dragTo(lane(page), { targetPosition: { x: box.width - 4, y: 100 } });
    await page.waitForFunction((f) => {
      const all = [...document.querySelectorAll(".tl-clip")];
      return all.length === 6 && all[5]!.getAttribute("aria-label") === f;
    }, first);
    // The stored order came back with the reload: the clip stays at the end.
    await page.waitForTimeout(300);
    expect((await clip_order(page))[5]).toBe(first);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });
});

// The page has no scene hooks: the console is drawn once its playhead column has ink.
async function drawn_in_page(page: Page) {
  await page.waitForFunction(() => {
    const c = document.querySelector("canvas[data-testid=console-wave]") as HTMLCanvasElement | null;
    if (c === null || c.width === 0) return false;
    const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < data.length; i += 4) if (data[i]! > 0) return true;
    return false;
  });
}

describe("screenshots", () => {
  it("photographs the console at zoom 1 and 8, a recording, the timeline, a join drag and the empty lane", async () => {
    const shots: string[] = [];
    for (const [name, query] of [
      ["console-zoom1", "play=1&at=100"],
      ["console-zoom8", "play=1&at=100&zoom=8&noTimeline=1"],
      ["console-recording", "rec=1&at=500&noTimeline=1"],
      ["timeline-empty", "play=1&clips=0"],
    ] as const) {
      const page = await scene(query);
      await drawn(page).catch(() => {});
      if (name === "timeline-empty") await page.getByText("Drop tracks here").waitFor();
      else await page.waitForTimeout(300);
      shots.push(...(await screenshot_both(page, name, "harness")));
      await page.close();
    }
    const page = await scene("play=1&at=100");
    const handle = page.locator("[data-testid=tl-handle-5]");
    await handle.waitFor();
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 - 40, box.y + 10, { steps: 4 });
    await page.locator(".tl-chip", { hasText: "BARS" }).waitFor();
    shots.push(...(await screenshot_both(page, "timeline-join-drag", "harness")));
    await page.mouse.up();
    await page.close();
    const whole = await page_with_timeline();
    await whole.keyboard.press("Space");
    await drawn_in_page(whole);
    shots.push(...(await screenshot_both(whole, "page-console-timeline")));
    await whole.evaluate(() => localStorage.clear());
    await whole.close();
    expect(shots).toHaveLength(12);
  }, 90_000);
});
