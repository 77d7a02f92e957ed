// Benchmark of the sidebar and the inspector, run by hand: `node bench/sidebar-bench.mjs` from ui/
// (after npm ci). Builds bench/sidebar/ (the two parts alone on a generated library of 50,000
// tracks and 500 crates in 50 folders) and prints, from Debian's Chromium, the median and the
// spread of the sidebar's first render, of a selection change in the inspector painted, and of a
// keystroke in the comment field painted.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { build, preview } from "vite";

const UI = resolve(import.meta.dirname, "..");
const out = mkdtempSync(join(tmpdir(), "lumbra-sidebar-bench-"));
await build({
  root: UI,
  logLevel: "warn",
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(UI, "bench/sidebar/index.html") } },
});
const server = await preview({ root: UI, logLevel: "warn", build: { outDir: out }, preview: { host: "127.0.0.1", port: 0 } });
const url = `http://127.0.0.1:${server.httpServer.address().port}/bench/sidebar/index.html`;
const profile = mkdtempSync(join(tmpdir(), "lumbra-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  viewport: { width: 1440, height: 900 },
});
const page = await context.newPage();
page.on("pageerror", (e) => console.error(e.message));
await page.goto(url, { waitUntil: "commit", timeout: 120_000 });
await page.waitForFunction(() => window.benchResults !== undefined, null, { timeout: 300_000 });
const r = await page.evaluate(() => window.benchResults);
const stat = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(1)} ms (min ${s[0].toFixed(1)}, max ${s.at(-1).toFixed(1)}, ${s.length} runs)`;
};
console.log(`library: ${r.tracks} tracks, ${r.crates} crates, ${r.folders} folders`);
console.log(`sidebar first render (React commit): ${stat(r.results.sidebarRender)}`);
console.log(`sidebar first render to the next frame: ${stat(r.results.sidebarPainted)}`);
for (const [key, label] of [["selection-sound", "selection change in the inspector, SOUNDS LIKE tab"],
  ["selection-mix", "selection change in the inspector, MIXES WITH tab"], ["keystroke", "keystroke in the comment field"]]) {
  console.log(`${label}: React commit ${stat(r.results[`${key}-commit`])}; painted ${stat(r.results[key])}`);
}
console.log(`sidebar DOM changes during the inspector runs: ${r.sidebarMutationsAfterFirstRender}`);
await context.close();
server.httpServer.close();
rmSync(profile, { recursive: true, force: true });
rmSync(out, { recursive: true, force: true });
