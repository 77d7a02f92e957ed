// Benchmark of the export sheet, run by hand: `node bench/export-bench.mjs` from ui/ (after npm ci).
// Builds bench/export/ (the sheet alone over 50,000 tracks, 500 crates and 300 tags) and prints,
// from Debian's Chromium, the median and spread of opening to the first paint, of a toggle and of
// "EVERYTHING", each to the next frame, and the DOM changes of two polls listing the same sticks.
import { start_bench, stat } from "./bench-page.mjs";

const { url, context, stop } = await start_bench("export");
const page = await context.newPage();
page.on("pageerror", (e) => console.error(e.message));
await page.goto(url, { waitUntil: "commit", timeout: 120_000 });
await page.waitForFunction(() => window.benchResults !== undefined, null, { timeout: 300_000 });
const r = await page.evaluate(() => window.benchResults);
console.log(`library: ${r.tracks} tracks, ${r.crates} crates, ${r.tags} tags`);
console.log(`open to first paint: ${stat(r.results.open)}`);
console.log(`toggle a crate, painted: ${stat(r.results.toggle)}`);
console.log(`EVERYTHING, painted: ${stat(r.results.everything)}`);
console.log(`DOM changes over two polls listing the same sticks: ${r.pollMutations}`);
await stop();
