// Benchmark of the page, run by hand: `node bench/page-bench.mjs` from ui/ (after npm ci).
// Prints the build's time, the sizes of the script and the sheet, and the time from navigation to
// the first rendered library in Chromium, for the 14-track preview and a 50,000-track one.
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { chromium } from "playwright-core";
import { build, preview } from "vite";

const UI = resolve(import.meta.dirname, "..");
const RUNS = Number(process.env.RUNS ?? 7);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

const out = mkdtempSync(join(tmpdir(), "lumbra-ui-bench-"));
const started = performance.now();
await build({ root: UI, logLevel: "warn", build: { outDir: out, emptyOutDir: true } });
const build_ms = performance.now() - started;
console.log(`page build: ${build_ms.toFixed(0)} ms`);
for (const name of ["app.js", "app.css"]) {
  const bytes = readFileSync(join(out, name));
  console.log(`${name}: ${kib(statSync(join(out, name)).size)} (${kib(gzipSync(bytes).length)} gzip)`);
}

const server = await preview({
  root: UI,
  logLevel: "warn",
  build: { outDir: out },
  preview: { host: "127.0.0.1", port: 0, open: false },
});
const url = `http://127.0.0.1:${server.httpServer.address().port}/`;

const profile = mkdtempSync(join(tmpdir(), "lumbra-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run"],
  viewport: { width: 1440, height: 900 },
});

for (const [label, query] of [["14 tracks", ""], ["50,000 tracks", "?tracks=50000"]]) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await context.newPage();
    await page.goto(url + query);
    // The page marks the moment its library is drawn, measured from the navigation's start.
    await page.waitForFunction(() => document.body?.dataset.loaded === "true", null, { timeout: 60_000 });
    times.push(await page.evaluate(() => performance.getEntriesByName("lumbra-library-shown")[0].startTime));
    await page.close();
  }
  console.log(
    `navigation to first rendered library, ${label}: median ${median(times).toFixed(0)} ms ` +
      `(min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}, ${RUNS} runs)`,
  );
}

await context.close();
rmSync(profile, { recursive: true, force: true });
await new Promise((done) => server.httpServer.close(done));
rmSync(out, { recursive: true, force: true });
