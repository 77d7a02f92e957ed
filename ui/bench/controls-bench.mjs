// Benchmark of the shared controls, run by hand: `node bench/controls-bench.mjs` from ui/.
// Prints the machine's load average first (the figures are only as quiet as the machine), then, in
// Chromium: a 500-option picker's opening and each arrow key's cost (the key's work up
// to a forced layout, and the time to the next painted frame); how often an LED meter fed 30
// values a second renders, and how often the view around it does; the built style sheet's size;
// and whether the first paint waits for the fonts.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os, { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { chromium } from "playwright-core";
import { build, preview } from "vite";

const UI = resolve(import.meta.dirname, "..");
const KEYS = Number(process.env.KEYS ?? 200);

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const p95 = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length * 0.95)];
const ms = (v) => `${v.toFixed(2)} ms`;
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

console.log(
  `load average: ${os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" ")} on ${os.cpus().length} cores`,
);
const out = mkdtempSync(join(tmpdir(), "lumbra-controls-bench-"));
await build({
  root: UI,
  logLevel: "warn",
  build: {
    outDir: out,
    emptyOutDir: true,
    rollupOptions: { input: join(UI, "bench/controls/index.html") },
  },
});
// The page's own sheet, as the program embeds it.
const page_out = mkdtempSync(join(tmpdir(), "lumbra-controls-page-"));
await build({ root: UI, logLevel: "warn", build: { outDir: page_out, emptyOutDir: true } });
const sheet = readFileSync(join(page_out, "app.css"));
const faces = sheet.toString().match(/@font-face\{[^}]*\}/g) ?? [];
const swapped = faces.filter((f) => f.includes("font-display:swap")).length;
console.log(`style sheet app.css: ${kib(sheet.length)} (${kib(gzipSync(sheet).length)} gzip)`);
console.log(`font faces with font-display swap: ${swapped} of ${faces.length}`);

const server = await preview({
  root: UI,
  logLevel: "warn",
  build: { outDir: out },
  preview: { host: "127.0.0.1", port: 0, open: false },
});
const url = `http://127.0.0.1:${server.httpServer.address().port}/bench/controls/index.html`;
const profile = mkdtempSync(join(tmpdir(), "lumbra-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
  viewport: { width: 1440, height: 900 },
});

// The picker: open it with a click, then walk its options with the arrow keys.
{
  const page = await context.newPage();
  await page.goto(`${url}?picker`);
  await page.waitForFunction(() => document.body.dataset.loaded === "true");
  const result = await page.evaluate(async (keys) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const button = document.querySelector(".picker-button");
    const opens = [];
    const open_frames = [];
    for (let i = 0; i < 7; i++) {
      if (i > 0)
        button.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      await frame();
      const t0 = performance.now();
      button.click();
      // React commits a discrete event's update in a microtask after the event.
      await Promise.resolve();
      void document.querySelector(".picker-list").offsetHeight;
      opens.push(performance.now() - t0);
      await frame();
      open_frames.push(performance.now() - t0);
    }
    const work = [];
    const painted = [];
    const names = ["ArrowDown", "ArrowDown", "ArrowRight", "ArrowDown", "ArrowLeft"];
    for (let i = 0; i < keys; i++) {
      const key = names[i % names.length];
      const start = performance.now();
      button.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      await Promise.resolve();
      void document.querySelector(".picker-option.active").offsetTop;
      work.push(performance.now() - start);
      await frame();
      painted.push(performance.now() - start);
    }
    return {
      opens,
      open_frames,
      work,
      painted,
      active: document.querySelector(".picker-option.active").textContent,
    };
  }, KEYS);
  console.log(
    `picker of 500 options, opening (7 times): first ${ms(result.opens[0])} to laid out, then median ` +
      `${ms(median(result.opens.slice(1)))} to laid out, ${ms(median(result.open_frames.slice(1)))} to the painted frame`,
  );
  console.log(
    `picker arrow key (${KEYS} keys, ended on ${result.active}): work median ${ms(median(result.work))}, ` +
      `p95 ${ms(p95(result.work))}; keydown to painted frame median ${ms(median(result.painted))}, ` +
      `p95 ${ms(p95(result.painted))}, max ${ms(Math.max(...result.painted))}`,
  );
  await page.close();
}

// The meter: 3 s of 30 values a second.
{
  const page = await context.newPage();
  await page.goto(`${url}?meter`);
  await page.waitForFunction(() => document.body.dataset.loaded === "true");
  await page.waitForTimeout(3000);
  const counts = await page.evaluate(() => ({ ...window.bench }));
  console.log(
    `LED meter fed 30 values/s for 3 s: ${counts.meter_changes} updates of the meter, ` +
      `${counts.other_changes} changes outside it, ${counts.view_renders} render(s) of the view around it`,
  );
  await page.close();
}

// First paint against the fonts: the page's text is painted before the fonts have loaded.
{
  const page = await context.newPage();
  await page.route("**/*.woff2", async (route) => {
    await new Promise((r) => setTimeout(r, 1500));
    await route.continue();
  });
  await page.goto(`${url}?picker`);
  const timing = await page.evaluate(async () => {
    await new Promise((r) => setTimeout(r, 400));
    const paint = performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN;
    await document.fonts.ready;
    return { paint, fonts: performance.now() };
  });
  console.log(
    `fonts held back 1.5 s: first contentful paint at ${ms(timing.paint)}, fonts ready at ${ms(timing.fonts)}`,
  );
  await page.close();
}

await context.close();
rmSync(profile, { recursive: true, force: true });
await new Promise((done) => server.httpServer.close(done));
rmSync(out, { recursive: true, force: true });
rmSync(page_out, { recursive: true, force: true });
