// Benchmark of the recording view, run by hand from ui/ (after npm ci):
//   node bench/recordings-bench.mjs
// On the preview with a 4-hour recorded set of 80 entries (`?setEntries=80`), open in its view and
// playing, it prints for two phases:
//  - playing: the 50 ms position ticks alone for SECONDS;
//  - following: ⌘→ every 250 ms, so the current entry (the list's deck row, the console's second
//    line, its BPM and key) changes four times a second;
// the animation-frame intervals and the renderer main thread's tasks (from a trace), with the
// machine's load average. A task over 16 ms is a frame the page could not draw in time.
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { build, preview } from "vite";

const UI = resolve(import.meta.dirname, "..");
const ENTRIES = Number(process.env.ENTRIES ?? 80);
const SECONDS = Number(process.env.SECONDS ?? 8);
const quantile = (v, q) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * q))];
const ms = (v) => `${v.toFixed(1)} ms`;
const load = () => loadavg().map((l) => l.toFixed(1)).join(" ");

const out = mkdtempSync(join(tmpdir(), "lumbra-recordings-bench-"));
await build({ root: UI, logLevel: "warn", build: { outDir: out, emptyOutDir: true } });
const server = await preview({ root: UI, logLevel: "warn", build: { outDir: out }, preview: { host: "127.0.0.1", port: 0 } });
const url = `http://127.0.0.1:${server.httpServer.address().port}/?tracks=200&setEntries=${ENTRIES}`;
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });

// The renderer main thread's tasks in a trace, in milliseconds (the name differs between versions),
// each with the script run inside it (outermost function calls only).
const TASKS = new Set(["RunTask", "ThreadControllerImpl::RunTask"]);
function main_tasks(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const main = new Set(
    events
      .filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain")
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const mine = events.filter((e) => e.ph === "X" && main.has(`${e.pid}:${e.tid}`)).sort((a, b) => a.ts - b.ts);
  const calls = [];
  for (const e of mine) {
    if (e.name !== "FunctionCall" && e.name !== "EventDispatch") continue;
    const last = calls.at(-1);
    if (last === undefined || e.ts >= last.ts + last.dur) calls.push(e);
  }
  return mine
    .filter((e) => TASKS.has(e.name))
    .map((t) => ({
      ms: t.dur / 1000,
      script: calls.filter((c) => c.ts >= t.ts && c.ts < t.ts + t.dur).reduce((sum, c) => sum + c.dur / 1000, 0),
    }));
}

// Runs `during` twice: once counting animation frames in the page, once tracing the main thread
// (the trace costs frames of its own).
async function measure(page, label, during) {
  const loadBefore = load();
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const frame = (t) => {
      if (window.__frames === null) return;
      window.__frames.push(t - last);
      last = t;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  await during();
  const frames = (await page.evaluate(() => {
    const f = window.__frames;
    window.__frames = null;
    return f;
  })).slice(1);
  await browser.startTracing(page, { categories: ["devtools.timeline", "toplevel"] });
  await during();
  const tasks = main_tasks(await browser.stopTracing());
  console.log(`${label}:`);
  console.log(
    `  frames: ${frames.length}, interval median ${ms(quantile(frames, 0.5))}, p95 ${ms(quantile(frames, 0.95))}, ` +
      `max ${ms(Math.max(...frames))}, over 20 ms: ${frames.filter((f) => f > 20).length}`,
  );
  const times = tasks.map((t) => t.ms);
  const long = tasks.filter((t) => t.ms > 16);
  const scripts = tasks.map((t) => t.script);
  console.log(
    `  main-thread tasks (traced run): ${tasks.length}, p95 ${ms(quantile(times, 0.95))}, max ${ms(Math.max(...times))}, ` +
      `over 16 ms: ${long.length}`,
  );
  console.log(
    `  script per task: p95 ${ms(quantile(scripts, 0.95))}, max ${ms(Math.max(...scripts))}; ` +
      `in the tasks over 16 ms: ${long.length === 0 ? "none" : `median ${ms(quantile(long.map((t) => t.script), 0.5))} of ${ms(quantile(long.map((t) => t.ms), 0.5))}`}`,
  );
  console.log(`  load average before ${loadBefore}, after ${load()}`);
}

try {
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('body[data-loaded="true"]');
  const row = page.locator(".sb-row.recording", { hasText: "Set 2026-06-13 21.00" });
  await row.locator(".sb-entry").click();
  await page.waitForSelector(".trk-row");
  const header = await page.locator(".shell-line").textContent();
  await page.getByRole("button", { name: "Play set", exact: true }).click();
  await page.waitForSelector(".console-wave, canvas");
  await page.waitForTimeout(1500);
  console.log(`${header}, ${await page.locator(".trk-row").count()} rows drawn, 1440×900`);

  await measure(page, `playing, ${SECONDS} s of position ticks`, () => page.waitForTimeout(SECONDS * 1000));

  // The steps come from a timer in the page, so that nothing of the test tool's own runs on the
  // page's main thread meanwhile; the console's entry line is watched there too.
  const steps = Math.min(Math.floor((ENTRIES - 1) / 2), SECONDS * 4);
  let changed = 0;
  await measure(page, `following: ${steps} steps to the next entry, 250 ms apart`, async () => {
    changed += await page.evaluate(
      (n) =>
        new Promise((done) => {
          const sub = document.querySelector(".console-sub");
          let seen = 0;
          const watch = new MutationObserver(() => seen++);
          watch.observe(sub, { characterData: true, childList: true, subtree: true });
          let i = 0;
          const timer = setInterval(() => {
            window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", code: "ArrowRight", ctrlKey: true, bubbles: true, cancelable: true }));
            if (++i < n) return;
            clearInterval(timer);
            setTimeout(() => {
              watch.disconnect();
              done(seen);
            }, 300);
          }, 250);
        }),
      steps,
    );
  });
  console.log(`  the console's entry line changed ${changed} times over ${2 * steps} steps`);
  await page.close();
} finally {
  await browser.close();
  await new Promise((done) => server.httpServer.close(done));
  rmSync(out, { recursive: true, force: true });
}
