// Where the time from the library_state answer to the painted rows goes, run by hand:
// `node bench/load-trace.mjs` from ui/. Loads the preview's 50,000-track library once under
// Chromium's tracing and the CPU profiler and prints, for that span (the answer's mark to the task
// after the frame that painted the first rows, as list-bench times it): its length, each task of
// 2 ms or more in it with the page's functions that ran longest there (inclusive, the framework's
// own left out) and its style, layout, paint and collector times. MINIFY=0 builds without
// minifying, so that the functions keep their names; DIST names a built page to serve instead.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build, preview } from "vite";
import { start_chromium } from "./bench-page.mjs";

const UI = resolve(import.meta.dirname, "..");
const out = process.env.DIST ?? mkdtempSync(join(tmpdir(), "lumbra-load-trace-"));
if (process.env.DIST === undefined) {
  await build({ root: UI, logLevel: "warn", build: { outDir: out, emptyOutDir: true, minify: process.env.MINIFY !== "0" } });
}
const server = await preview({ root: UI, logLevel: "warn", build: { outDir: out }, preview: { host: "127.0.0.1", port: 0 } });
const url = `http://127.0.0.1:${server.httpServer.address().port}/?tracks=50000&apart=1`;
const { profile, context } = await start_chromium();
const page = await context.newPage();
await page.addInitScript(() => {
  new MutationObserver((_, observer) => {
    if (document.querySelector(".trk-row") === null) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => performance.mark("rows painted")));
  }).observe(document, { childList: true, subtree: true });
});
const cdp = await context.newCDPSession(page);
const events = [];
cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
const complete = new Promise((done) => cdp.once("Tracing.tracingComplete", done));
await cdp.send("Profiler.enable");
await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
const categories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink.user_timing", "toplevel", "v8"];
await cdp.send("Tracing.start", { transferMode: "ReportEvents", traceConfig: { includedCategories: categories } });
await cdp.send("Profiler.start");
await page.goto(url, { timeout: 180_000 });
await page.waitForFunction(() => performance.getEntriesByName("rows painted").length > 0, null, { timeout: 180_000, polling: 50 });
const { profile: cpu } = await cdp.send("Profiler.stop");
await cdp.send("Tracing.end");
await complete;

const marks = events.filter((e) => e.cat.includes("user_timing"));
const painted = marks.find((m) => m.name === "rows painted");
const from = marks.filter((m) => m.name === "library_state answered" && m.ts <= painted.ts).at(-1).ts;
const to = painted.ts;
const ms = (us) => (us / 1000).toFixed(1);
console.log(`the answer to the painted rows: ${ms(to - from)} ms, load ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);

const on_main = events
  .filter((e) => e.ph === "X" && e.pid === painted.pid && e.tid === painted.tid && e.ts + e.dur >= from && e.ts <= to)
  .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
// The outermost tasks only.
const tasks = [];
for (const e of on_main) {
  if (e.name !== "ThreadControllerImpl::RunTask") continue;
  if (tasks.length > 0 && tasks.at(-1).ts + tasks.at(-1).dur >= e.ts + e.dur) continue;
  tasks.push(e);
}
const nodes = new Map(cpu.nodes.map((n) => [n.id, n]));
const parent = new Map();
for (const n of cpu.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
const times = [];
let t = cpu.startTime;
for (let i = 0; i < cpu.samples.length; i++) times.push((t += cpu.timeDeltas[i]));
// React's and the scheduler's own functions, and the profiler's pseudo-frames.
const FRAMEWORK = /^(\(.*\)|perform\w*|flush\w*|process\w*|render\w*|workLoop\w*|begin\w*|complete\w*|commit\w*|reconcile\w*|update\w*|mount\w*|recursively\w*|bailout\w*|clone\w*|finish\w*|create\w*|use\w*|react_production\.\w+|\w*\.onmessage|)$/;
const PHASES = ["UpdateLayoutTree", "Layout", "PrePaint", "Paint", "Layerize", "Commit", "MinorGC", "MajorGC"];
for (const task of tasks) {
  if (task.dur < 2000) continue;
  const inclusive = new Map();
  for (let i = 0; i < cpu.samples.length; i++) {
    if (times[i] < task.ts || times[i] > task.ts + task.dur) continue;
    const dt = cpu.timeDeltas[i + 1] ?? 0;
    const seen = new Set();
    for (let id = cpu.samples[i]; id !== undefined; id = parent.get(id)) {
      const name = nodes.get(id).callFrame.functionName;
      if (FRAMEWORK.test(name) || seen.has(name)) continue;
      seen.add(name);
      inclusive.set(name, (inclusive.get(name) ?? 0) + dt);
    }
  }
  const top = [...inclusive].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, v]) => `${k} ${ms(v)}`);
  const phases = new Map();
  for (const e of on_main) if (e.ts >= task.ts && e.ts <= task.ts + task.dur && PHASES.includes(e.name)) phases.set(e.name, (phases.get(e.name) ?? 0) + e.dur);
  const shown = [...phases].map(([k, v]) => `${k} ${ms(v)}`);
  // The task holding the answer began before it: only its part after the mark counts.
  const part = task.ts < from ? ` (${ms(task.ts + task.dur - from)} after the mark)` : "";
  console.log(`  +${ms(Math.max(0, task.ts - from))} ms, ${ms(task.dur)} ms${part}: ${[...top, ...shown].join(", ")}`);
}

await context.close();
rmSync(profile, { recursive: true, force: true });
if (process.env.DIST === undefined) rmSync(out, { recursive: true, force: true });
server.httpServer.close();
