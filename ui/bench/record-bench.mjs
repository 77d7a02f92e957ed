// Benchmark of the record sheet and the output meter, run by hand: `node bench/record-bench.mjs`
// from ui/. Builds bench/record/ (the whole page on the preview's back end, with React's
// profiling build and names kept) and prints, from Debian's Chromium, with the machine's load:
// - the time from `record_inputs` resolving to the painted sheet (15 openings);
// - "rec-levels" of the 12-channel mixer at the mock's 30 a second: the page's script time per
//   event (Chromium's own count, less the idle page's), and which components ran;
// - "level" at 30 a second with the sheet closed: the same;
// - a take running with the sheet closed: what its "recorder" statuses make run.
import os from "node:os";
import { start_bench } from "./bench-page.mjs";

const SECONDS = Number(process.env.SECONDS ?? 5);
const OPENINGS = 15;

const load = () =>
  os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");
console.log(`load average: ${load()} on ${os.cpus().length} cores`);

const { url, context, stop } = await start_bench("record", {
  resolve: { alias: [{ find: /^react-dom\/client$/, replacement: "react-dom/profiling" }] },
  build: { minify: false },
});
const page = await context.newPage();
page.on("pageerror", (e) => console.error(e.message));
await page.goto(url);
await page.waitForFunction(() => window.bench?.ready === true, null, { timeout: 120_000 });
const cdp = await context.newCDPSession(page);
await cdp.send("Performance.enable");
const script_s = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ScriptDuration").value;
const events = () => page.evaluate(() => ({ ...window.bench.events }));
const stat = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(1)} ms (min ${s[0].toFixed(1)}, max ${s.at(-1).toFixed(1)}, ${s.length} runs)`;
};

// Script time of `seconds` of whatever runs, and how many of `event` arrived meanwhile.
async function script_per_event(event, idle_per_s) {
  const [s0, e0] = [await script_s(), await events()];
  await page.waitForTimeout(SECONDS * 1000);
  const [s1, e1] = [await script_s(), await events()];
  const n = e1[event] - e0[event];
  const ms = ((s1 - s0 - idle_per_s * SECONDS) * 1000) / n;
  return { n, ms };
}

async function renders() {
  await page.evaluate(() => window.bench.count_renders(true));
  const [e0] = [await events()];
  await page.waitForTimeout(SECONDS * 1000);
  const result = await page.evaluate(() => window.bench.count_renders(false));
  const e1 = await events();
  return { ...result, events: { "rec-levels": e1["rec-levels"] - e0["rec-levels"], level: e1.level - e0.level } };
}

const shown = (r) =>
  Object.entries(r.components)
    .sort((a, b) => b[1] - a[1])
    .map(([name, n]) => `${name} ×${n}`)
    .join(", ");

// Script time a second of what runs now without the events measured.
async function idle_rate() {
  const s0 = await script_s();
  await page.waitForTimeout(SECONDS * 1000);
  return ((await script_s()) - s0) / SECONDS;
}

const idle_per_s = await idle_rate();
console.log(`idle page: ${(idle_per_s * 1000).toFixed(2)} ms of script a second`);

const opening = [];
let opened = null;
for (let i = 0; i < OPENINGS; i++) {
  const last = i === OPENINGS - 1;
  if (last) await page.evaluate(() => window.bench.count_renders(true));
  opening.push(await page.evaluate(() => window.bench.open_sheet()));
  if (last) opened = await page.evaluate(() => window.bench.count_renders(false));
  if (i < OPENINGS - 1) await page.evaluate(() => window.bench.close_sheet());
  await page.waitForTimeout(100);
}
console.log(`record_inputs resolved to the sheet painted with the mixer and its pairs: ${stat(opening)}`);
console.log(`  the last opening, from the click: ${opened.commits} commits, ${opened.rendering.toFixed(1)} ms rendering; ran: ${shown(opened)}`);

await page.waitForTimeout(500);
const rec = await script_per_event("rec-levels", idle_per_s);
console.log(`"rec-levels" of 12 channels: ${rec.n} events in ${SECONDS} s, ${rec.ms.toFixed(3)} ms of script per event`);
const rec_r = await renders();
console.log(
  `  renders over ${rec_r.events["rec-levels"]} events: ${rec_r.commits} commits, ${rec_r.rendering.toFixed(1)} ms rendering; ran: ${shown(rec_r)}`,
);

await page.evaluate(() => window.bench.close_sheet());
await page.waitForTimeout(500);
const closed_per_s = await idle_rate();
await page.evaluate(() => window.bench.feed_level(true));
await page.waitForTimeout(300);
const lvl = await script_per_event("level", closed_per_s);
console.log(`"level": ${lvl.n} events in ${SECONDS} s, ${lvl.ms.toFixed(3)} ms of script per event`);
const lvl_r = await renders();
console.log(`  renders over ${lvl_r.events.level} events: ${lvl_r.commits} commits, ${lvl_r.rendering.toFixed(1)} ms rendering; ran: ${shown(lvl_r)}`);
await page.evaluate(() => window.bench.feed_level(false));

// A take running with the sheet closed: its status every 250 ms is all that changes.
await page.evaluate(() => window.bench.open_sheet());
await page.evaluate(() => window.bench.start_take());
await page.waitForTimeout(500);
const take_r = await renders();
console.log(`take running, sheet closed: ${take_r.commits} commits in ${SECONDS} s, ${take_r.rendering.toFixed(1)} ms rendering; ran: ${shown(take_r)}`);
console.log(`load average at the end: ${load()}`);

await stop();
