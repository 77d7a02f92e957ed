// Benchmark of the page shell, run by hand: `node bench/shell-bench.mjs` from ui/ (after npm ci).
// With the preview's 50,000-track library it prints:
// - the derived sets after a reload (in Node, the page's own code bundled);
// - a "changed" event to the list repainted with the changed title (in Chromium);
// - what the 50 ms position ticks touch while playing: changes of the list's and the console's
//   elements over two seconds (the list should see none).
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { build as bundle } from "esbuild";
import { chromium } from "playwright-core";
import { build, preview } from "vite";

const UI = resolve(import.meta.dirname, "..");
const TRACKS = Number(process.env.TRACKS ?? 50_000);
const RUNS = Number(process.env.RUNS ?? 7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const summary = (values, unit = "ms") =>
  `median ${median(values).toFixed(1)} ${unit} (min ${Math.min(...values).toFixed(1)}, ` +
  `max ${Math.max(...values).toFixed(1)}, ${values.length} runs)`;
const tmp = mkdtempSync(join(tmpdir(), "lumbra-shell-bench-"));

// 1. The derived sets, computed afresh for each new library object, as after a reload.
{
  const entry = join(tmp, "derive-entry.ts");
  writeFileSync(
    entry,
    `export { PreviewBackend } from ${JSON.stringify(join(UI, "src/preview/backend.ts"))};
     export { DerivedCache } from ${JSON.stringify(join(UI, "src/shell/derive.ts"))};
     export { initial_state } from ${JSON.stringify(join(UI, "src/shell/state.ts"))};`,
  );
  const out = join(tmp, "derive.mjs");
  await bundle({ entryPoints: [entry], bundle: true, format: "esm", platform: "node", outfile: out, logLevel: "silent" });
  const { PreviewBackend, DerivedCache, initial_state } = await import(pathToFileURL(out).href);
  const backend = new PreviewBackend({ tracks: TRACKS });
  const cache = new DerivedCache();
  const state = { ...initial_state({ autoNext: true }), view: { kind: "crate", id: 1 }, prefs: { autoNext: true, timeline: true } };
  // A reload after a change the rankings do not depend on (a rating), and after one they do (a
  // track's tempo, as while an analysis runs).
  for (const [label, change] of [
    ["a rating changed", (t, i) => (t.rating = i % 5)],
    ["a tempo changed", (t, i) => (t.bpm = 120 + (i % 7))],
  ]) {
    const times = [];
    for (let i = 0; i < RUNS + 1; i++) {
      change(backend.model.byId.get(1), i);
      const library = await backend.invoke("library_state", {});
      const t0 = performance.now();
      cache.get({ ...state, library });
      if (i > 0) times.push(performance.now() - t0);
    }
    console.log(`derived sets after a reload, ${TRACKS} tracks, ${label}: ${summary(times)}`);
  }
}

// 2 and 3 in Chromium, over the preview's back end reachable from the test (the harness).
const harness = (
  await bundle({
    entryPoints: [join(UI, "tests/browser/shell-harness.ts")],
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "silent",
  })
).outputFiles[0].text;
const out = join(tmp, "dist");
await build({ root: UI, logLevel: "warn", build: { outDir: out, emptyOutDir: true } });
const server = await preview({ root: UI, logLevel: "warn", build: { outDir: out }, preview: { host: "127.0.0.1", port: 0 } });
const url = `http://127.0.0.1:${server.httpServer.address().port}/`;
const profile = join(tmp, "profile");
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run"],
  viewport: { width: 1440, height: 900 },
});
const page = await context.newPage();
await page.addInitScript((tracks) => {
  window.__previewOptions = { tracks };
}, TRACKS);
await page.addInitScript({ content: harness });
await page.goto(url);
await page.waitForFunction(() => document.body?.dataset.loaded === "true", null, { timeout: 120_000 });
await page.waitForSelector("#row-1", { timeout: 120_000 });

const repaint = [];
const answer = [];
for (let i = 0; i < RUNS; i++) {
  const [total, backend_ms] = (
    await page.evaluate(
      (n) =>
        new Promise((done) => {
          const m = window.__preview.model;
          const title = `Changed ${n}`;
          m.byId.get(1).title = title;
          const t0 = performance.now();
          const seen = () => document.getElementById("row-1")?.textContent?.includes(title);
          const check = () => {
            if (seen()) {
              requestAnimationFrame(() => {
                const at = window.__preview.answered.filter((a) => a.cmd === "library_state").pop()?.at ?? t0;
                done([performance.now() - t0, at - t0]);
              });
            } else requestAnimationFrame(check);
          };
          m.hub.emit("library", { kind: "changed" });
          check();
        }),
      i,
    ));
  repaint.push(total);
  answer.push(backend_ms);
}
console.log(`"changed" to the list repainted, ${TRACKS} tracks: ${summary(repaint)}`);
console.log(`  of which the preview back end's library_state answer: ${summary(answer)}`);

const touched = await page.evaluate(
  () =>
    new Promise((done) => {
      const count = (selector) => {
        const counter = { n: 0 };
        const target = document.querySelector(selector);
        if (target !== null) new MutationObserver((list) => (counter.n += list.length)).observe(target, {
          subtree: true, childList: true, characterData: true, attributes: true,
        });
        return counter;
      };
      window.__preview.backend.invoke("player_load", { id: 1, start: 0, play: true }).then(() =>
        setTimeout(() => {
          const list = count(".shell-list");
          const player = count(".shell-player");
          setTimeout(() => done({ list: list.n, player: player.n }), 2000);
        }, 500),
      );
    }),
);
console.log(
  `two seconds of playing: ${touched.list} changes in the list's elements, ${touched.player} in the console's`,
);

await context.close();
await new Promise((done) => server.httpServer.close(done));
rmSync(tmp, { recursive: true, force: true });
