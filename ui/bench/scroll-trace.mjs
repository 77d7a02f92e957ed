// Where a scroll frame of the track list goes, run by hand: `node bench/scroll-trace.mjs` from ui/.
// Scrolls the preview's 50,000-track list a page per frame (as list-bench does) for FRAMES frames
// (400) under Chromium's tracing, and prints the renderer main thread's time per frame by phase,
// the raster workers' time, the elements restyled and the layout objects laid out per frame
// (medians), and the display frames missed by the frames' own times. DIST names a built page to
// serve instead of building one; TRACE a file to keep the trace in.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build, preview } from "vite";
import { start_chromium } from "./bench-page.mjs";

const UI = resolve(import.meta.dirname, "..");
const FRAMES = Number(process.env.FRAMES ?? 400);
const out = process.env.DIST ?? mkdtempSync(join(tmpdir(), "lumbra-trace-"));
if (process.env.DIST === undefined) await build({ root: UI, logLevel: "warn", build: { outDir: out, emptyOutDir: true } });
const server = await preview({ root: UI, logLevel: "warn", build: { outDir: out }, preview: { host: "127.0.0.1", port: 0 } });
const url = `http://127.0.0.1:${server.httpServer.address().port}/?tracks=50000&apart=1`;
const { profile, context } = await start_chromium();
const page = await context.newPage();
await page.goto(url, { timeout: 180_000 });
await page.waitForSelector(".trk-row", { timeout: 180_000 });
await page.evaluate(() => new Promise((done) => setTimeout(done, 3000)));

const cdp = await context.newCDPSession(page);
const events = [];
cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
const complete = new Promise((done) => cdp.once("Tracing.tracingComplete", done));
const categories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink.user_timing", "toplevel", "v8", "blink", "cc"];
await cdp.send("Tracing.start", { transferMode: "ReportEvents", traceConfig: { includedCategories: categories } });
// Each frame is marked, so that the trace's span of the scroll is known.
const missed = await page.evaluate(
  (frames) =>
    new Promise((done) => {
      const s = document.querySelector(".trk-scroll");
      let last = 0;
      let count = 0;
      let missed = 0;
      const step = (t) => {
        if (count > 1 && t - last > 25) missed++;
        performance.mark("scroll frame");
        count++;
        last = t;
        if (count >= frames || s.scrollTop + s.clientHeight >= s.scrollHeight - 1) return done(missed);
        s.scrollTop += s.clientHeight;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    }),
  FRAMES,
);
await cdp.send("Tracing.end");
await complete;
if (process.env.TRACE) writeFileSync(process.env.TRACE, JSON.stringify({ traceEvents: events }));

const threads = new Map();
for (const e of events) if (e.ph === "M" && e.name === "thread_name") threads.set(`${e.pid}:${e.tid}`, e.args.name);
const marks = events.filter((e) => e.name === "scroll frame" && e.cat.includes("user_timing"));
const pid = marks[0].pid;
const from = Math.min(...marks.map((m) => m.ts));
const to = Math.max(...marks.map((m) => m.ts));
// Each event's own time (less its children's) summed by name, over one kind of thread.
function self_times(thread) {
  const list = events
    .filter((e) => e.ph === "X" && e.pid === pid && e.ts >= from && e.ts <= to && threads.get(`${e.pid}:${e.tid}`)?.startsWith(thread))
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const stacks = new Map();
  const children = new Map();
  for (const e of list) {
    const stack = stacks.get(e.tid) ?? stacks.set(e.tid, []).get(e.tid);
    while (stack.length > 0 && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    if (stack.length > 0) children.set(stack.at(-1), (children.get(stack.at(-1)) ?? 0) + e.dur);
    stack.push(e);
  }
  const self = new Map();
  for (const e of list) self.set(e.name, (self.get(e.name) ?? 0) + e.dur - (children.get(e) ?? 0));
  return self;
}
const main = self_times("CrRendererMain");
const workers = self_times("ThreadPoolForegroundWorker");
const per = (self, names) => ms(names.reduce((a, n) => a + (self.get(n) ?? 0), 0) / 1000 / marks.length);
const ms = (v) => `${v.toFixed(2)} ms`;
const PHASES = {
  script: ["FunctionCall", "v8.callFunction", "EventDispatch", "v8.run"],
  style: ["Document::recalcStyle", "Document::updateStyle", "Document::rebuildLayoutTree", "UpdateLayoutTree"],
  layout: ["LocalFrameView::performLayout", "InlineNode::ShapeTextIncludingFirstLine", "InlineNode::SetTextWithOffset", "Layout"],
  prepaint: ["Blink.CompositingInputs.UpdateTime", "Blink.PrePaint.UpdateTime", "PrePaint"],
  paint: ["Paint", "LocalFrameView::RunPaintLifecyclePhase", "CullRectUpdate", "Blink.Paint.UpdateTime", "PaintImage"],
  layerize: ["PaintArtifactCompositor::Update", "Layerize"],
  commit: ["ProxyMain::BeginMainFrame::commit", "Commit"],
};
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)] ?? 0;
const styled = median(events.filter((e) => e.pid === pid && e.name === "UpdateLayoutTree" && e.ts >= from).map((e) => e.args.elementCount ?? 0));
const laid = median(events.filter((e) => e.pid === pid && e.name === "Layout" && e.ts >= from).map((e) => e.args.beginData?.dirtyObjects ?? 0));
console.log(`${marks.length} frames a page apart, load ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
console.log(`  main thread per frame: ${Object.entries(PHASES).map(([k, names]) => `${k} ${per(main, names)}`).join(", ")}`);
console.log(`  raster workers per frame: ${per(workers, ["DisplayItemList::Raster", "ZeroCopyRasterBuffer::Playback"])}`);
console.log(`  per frame (median): ${styled} elements styled, ${laid} layout objects laid out; ${missed} display frames missed`);

await context.close();
rmSync(profile, { recursive: true, force: true });
if (process.env.DIST === undefined) rmSync(out, { recursive: true, force: true });
server.httpServer.close();
