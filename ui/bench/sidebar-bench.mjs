// Benchmark of the sidebar and the inspector, run by hand: `node bench/sidebar-bench.mjs` from ui/
// (after npm ci). Builds bench/sidebar/ (the two parts alone on a generated library of 50,000
// tracks and 500 crates in 50 folders) and prints, from Debian's Chromium, the median and the
// spread of the sidebar's first render, of a selection change in the inspector painted, and of a
// keystroke in the comment field painted.
import { start_bench, stat } from "./bench-page.mjs";

const { url, context, stop } = await start_bench("sidebar");
const page = await context.newPage();
page.on("pageerror", (e) => console.error(e.message));
await page.goto(url, { waitUntil: "commit", timeout: 120_000 });
await page.waitForFunction(() => window.benchResults !== undefined, null, { timeout: 300_000 });
const r = await page.evaluate(() => window.benchResults);
console.log(`library: ${r.tracks} tracks, ${r.crates} crates, ${r.folders} folders`);
console.log(`sidebar first render (React commit): ${stat(r.results.sidebarRender)}`);
console.log(`sidebar first render to the next frame: ${stat(r.results.sidebarPainted)}`);
for (const [key, label] of [["selection-sound", "selection change in the inspector, SOUNDS LIKE tab"],
  ["selection-mix", "selection change in the inspector, MIXES WITH tab"], ["keystroke", "keystroke in the comment field"]]) {
  console.log(`${label}: React commit ${stat(r.results[`${key}-commit`])}; painted ${stat(r.results[key])}`);
}
console.log(`sidebar DOM changes during the inspector runs: ${r.sidebarMutationsAfterFirstRender}`);
await stop();
