// Benchmark of the track list, run by hand: `node bench/list-bench.mjs` from ui/ (after npm ci).
// On the preview's generated 50,000-track library in Chromium (its answers in tasks of their own)
// it prints: navigation to the first drawn rows and the library_state answer in hand to them, a
// search keystroke, a sort heading click and a j move (each from the input event to the frame
// after it), a rating click until the row shows it and the long tasks of the reload
// that follows, the frames over 16 ms while scrolling the whole list (and, by the
// frames' own times, the display frames missed), and the JS heap with the
// library shown after a forced collection, also after 20 reloads (QUICK=1: not the last two).
// The inputs are timed once the page is quiet after its start-up (FRESH=1: at once).
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { build, preview } from "vite";

const UI = resolve(import.meta.dirname, "..");
const RUNS = Number(process.env.RUNS ?? 5);
const TRACKS = Number(process.env.TRACKS ?? 50_000);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ms = (v) => `${v.toFixed(1)} ms`;

const out = mkdtempSync(join(tmpdir(), "lumbra-list-bench-"));
await build({ root: UI, logLevel: "warn", build: { outDir: out, emptyOutDir: true } });
const server = await preview({ root: UI, logLevel: "warn", build: { outDir: out }, preview: { host: "127.0.0.1", port: 0 } });
const url = `http://127.0.0.1:${server.httpServer.address().port}/?tracks=${TRACKS}&apart=1`;
const profile = mkdtempSync(join(tmpdir(), "lumbra-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run", "--enable-precise-memory-info"],
  viewport: { width: 1440, height: 900 },
});

// In the page: the moment the first row is in the document and painted, and a timer from the next
// input event to the frame after it. The frame's end is taken by a task of the highest priority
// posted from the frame's animation callback: a plain timer would also wait for the tasks queued
// before it (the back end's answers, which come in tasks of their own and are drawn in frames of
// their own), and that later moment is given beside it.
const probe = () => {
  const after_frame = (then) =>
    requestAnimationFrame(() => {
      if (globalThis.scheduler?.postTask) globalThis.scheduler.postTask(then, { priority: "user-blocking" });
      else setTimeout(then);
    });
  new MutationObserver((_, observer) => {
    if (document.querySelector(".trk-row") === null) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => (window.__rows_painted = performance.now())));
  }).observe(document, { childList: true, subtree: true });
  // Resolves once the page is quiet: an idle period with 40 ms or more before its deadline (the
  // preparations of start-up done), or after 20 s.
  window.__settled = () =>
    new Promise((done) => {
      const until = performance.now() + 20_000;
      const look = (d) => (d.timeRemaining() >= 40 || performance.now() > until ? done() : requestIdleCallback(look));
      requestIdleCallback(look);
    });
  window.__arm = (type) => {
    window.__took = new Promise((done) =>
      addEventListener(type, () => {
        const t0 = performance.now();
        let frame;
        after_frame(() => (frame = performance.now() - t0));
        requestAnimationFrame(() => setTimeout(() => done({ frame, queued: performance.now() - t0 })));
      }, { once: true, capture: true }),
    );
  };
};

async function open() {
  const page = await context.newPage();
  await page.addInitScript(probe);
  await page.goto(url, { timeout: 180_000 });
  await page.waitForFunction(() => window.__rows_painted !== undefined, null, { timeout: 180_000, polling: 50 });
  return page;
}

async function timed(page, type, act) {
  await page.evaluate((t) => window.__arm(t), type);
  await act();
  return page.evaluate(() => window.__took);
}

// A rating click on the first drawn row: from the click to the frame that shows the row rated
// (the edit is painted before the reload confirms it), and the long tasks of the 3 s after it
// (the reload that confirms it, whose unchanged rows are not drawn again).
async function rated(page) {
  return page.evaluate(
    () =>
      new Promise((done) => {
        const longs = [];
        new PerformanceObserver((list) => longs.push(...list.getEntries().map((e) => e.duration))).observe({ type: "longtask" });
        const row = document.querySelector(".trk-row");
        const n = row.querySelector('.trk-dot[aria-label="Rated 3: clear"]') === null ? 3 : 4;
        const t0 = performance.now();
        const look = () => {
          if (row.querySelector(`.trk-dot[aria-label="Rated ${n}: clear"]`) !== null) {
            const painted = performance.now() - t0;
            setTimeout(() => done({ painted, busy: longs.reduce((a, b) => a + b, 0), longest: Math.max(0, ...longs) }), 3000);
            return;
          }
          requestAnimationFrame(look);
        };
        row.querySelector(`.trk-dot[aria-label="Rate ${n}"]`).click();
        requestAnimationFrame(look);
      }),
  );
}

const nav = [];
const answer = [];
const key = [];
const sort = [];
const move = [];
const rate = [];
// ONLY=scroll: the scroll alone (no timed inputs, no reloads).
const SCROLL_ONLY = process.env.ONLY === "scroll";
for (let i = 0; i < (SCROLL_ONLY ? 0 : RUNS); i++) {
  const page = await open();
  nav.push(await page.evaluate(() => window.__rows_painted));
  // The last answer before the rows showed: the one they were drawn from.
  answer.push(
    await page.evaluate(() => {
      const marks = performance.getEntriesByName("library_state answered").filter((m) => m.startTime <= window.__rows_painted);
      return marks.length === 0 ? NaN : window.__rows_painted - marks.at(-1).startTime;
    }),
  );
  // A fresh page's first keystroke also folds the search texts its start-up had no idle time
  // for yet; the timed inputs below are those of a page that settled.
  if (process.env.FRESH !== "1") await page.evaluate(() => window.__settled());
  await page.locator(".fb-search").focus();
  key.push(await timed(page, "keydown", () => page.keyboard.press("e")));
  await page.locator(".fb-search").fill("");
  await page.locator(".trk-row").first().click();
  move.push(await timed(page, "keydown", () => page.keyboard.press("j")));
  sort.push(await timed(page, "click", () => page.locator(".trk-head .trk-h-bpm").click()));
  rate.push(await rated(page));
  await page.close();
}
console.log(`${TRACKS} tracks, median of ${RUNS}:`);
if (!SCROLL_ONLY) {
console.log(`  navigation to the first drawn rows: ${ms(median(nav))}`);
console.log(`  the library_state answer in hand to the drawn rows: ${ms(median(answer))}`);
// The input to its frame, and to the end of the tasks queued before that frame was done.
const both = (v) => `${ms(median(v.map((x) => x.frame)))} (with the tasks queued by then ${ms(median(v.map((x) => x.queued)))})`;
console.log(`  search keystroke to the next frame: ${both(key)}`);
console.log(`  sort heading click to the next frame: ${both(sort)}`);
console.log(`  j to the next frame: ${both(move)}`);
console.log(`  rating click to the row painted rated: ${ms(median(rate.map((r) => r.painted)))}`);
console.log(
  `  long tasks in the 3 s after it (the confirming reload): ${ms(median(rate.map((r) => r.busy)))} in all, longest ${ms(median(rate.map((r) => r.longest)))}`,
);

}

// QUICK=1 stops here: the scroll and the reloads take minutes at 50,000 tracks.
if (process.env.QUICK === "1") {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  process.exit(0);
}

const page = await open();
// Where the scroll's time went: the renderer's own totals of script, style and layout, before and
// after it (the rest of a frame is paint and raster).
const perf = await context.newCDPSession(page);
await perf.send("Performance.enable");
const totals = async () => Object.fromEntries((await perf.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
const before = await totals();
const frames = await page.evaluate(
  () =>
    new Promise((done) => {
      const s = document.querySelector(".trk-scroll");
      const long = [];
      const all = [];
      // The frame's own time (the rAF argument) steps in whole display frames, read to the
      // browser's 0.1 ms timer grain (16.6-16.8 ms for one frame), so an interval of over one and
      // a half frames is a display frame missed; the time read inside the callback also carries
      // the callback's own start jitter.
      const missed = [];
      let last = performance.now();
      let lastFrame = 0;
      let count = 0;
      const step = (frameTime) => {
        const now = performance.now();
        // The first frame also draws what the page held before the scroll began.
        if (count++ > 0) {
          if (now - last > 16.7) long.push(now - last);
          all.push(now - last);
          if (frameTime - lastFrame > 25) missed.push(frameTime - lastFrame);
        }
        last = now;
        lastFrame = frameTime;
        if (s.scrollTop + s.clientHeight >= s.scrollHeight - 1) {
          all.sort((a, b) => a - b);
          const at = (q) => all[Math.min(all.length - 1, Math.floor(all.length * q))] ?? 0;
          return done({
            frames: long.length,
            count: all.length,
            worst: Math.max(0, ...long),
            median: at(0.5),
            p95: at(0.95),
            missed: missed.length,
            worstMissed: Math.max(0, ...missed),
          });
        }
        s.scrollTop += s.clientHeight;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    }),
);
console.log(
  `  scrolling the whole list a page per frame: ${frames.frames} of ${frames.count} frames over 16.7 ms (worst ${ms(frames.worst)}), ` +
    `median ${ms(frames.median)}, p95 ${ms(frames.p95)}, load ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`,
);
console.log(
  `  by the frames' own times: ${frames.missed} of ${frames.count} display frames missed (worst ${ms(frames.worstMissed)})`,
);
{
  const after = await totals();
  const per = (name) => ms(((after[name] - before[name]) * 1000) / Math.max(1, frames.count));
  console.log(
    `  a frame's share: script ${per("ScriptDuration")}, style ${per("RecalcStyleDuration")}, layout ${per("LayoutDuration")}, all tasks ${per("TaskDuration")}`,
  );
}
if (SCROLL_ONLY) {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(out, { recursive: true, force: true });
  server.httpServer.close();
  process.exit(0);
}

const cdp = await context.newCDPSession(page);
const heap = async () => {
  await cdp.send("HeapProfiler.collectGarbage");
  return (await cdp.send("Runtime.getHeapUsage")).usedSize / 1e6;
};
const first = await heap();
for (let i = 0; i < 20; i++) {
  await page.reload({ timeout: 180_000 });
  await page.waitForFunction(() => window.__rows_painted !== undefined, null, { timeout: 180_000, polling: 50 });
}
const after = await heap();
console.log(`  JS heap after a forced collection: ${first.toFixed(1)} MB; after 20 reloads ${after.toFixed(1)} MB`);

await context.close();
rmSync(profile, { recursive: true, force: true });
rmSync(out, { recursive: true, force: true });
server.httpServer.close();
