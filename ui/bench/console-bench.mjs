// Benchmark of the console and the timeline in Chromium, run by hand from ui/ (after npm ci):
//   node bench/console-bench.mjs
// Builds the browser checks' scene page and prints:
//  - draw_waveform at 1000 CSS px and a pixel ratio of 2 (overview at zoom 1, detail at zoom 16);
//  - a stream of 120 wheel scrubs a second for 3 s: the longest frame and the seeks sent;
//  - a 60-clip timeline laid out and drawn at once, and one join-drag move redrawn;
//  - which canvases redraw on the position ticks of 2 s of playback.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { build, preview } from "vite";

const UI = resolve(import.meta.dirname, "..");
const RUNS = Number(process.env.RUNS ?? 50);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ms = (v) => `${v.toFixed(2)} ms`;

const out = mkdtempSync(join(tmpdir(), "lumbra-console-bench-"));
await build({
  root: UI,
  logLevel: "warn",
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: resolve(UI, "tests/browser/harness/index.html") } },
});
const server = await preview({
  root: UI,
  logLevel: "warn",
  build: { outDir: out },
  preview: { host: "127.0.0.1", port: 0, open: false },
});
const base = `http://127.0.0.1:${server.httpServer.address().port}/tests/browser/harness/index.html`;
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: 2 });

async function scene(query) {
  const page = await context.newPage();
  await page.goto(`${base}?${query}`);
  await page.waitForFunction(() => window.scene?.ready === true);
  return page;
}

try {
  // 1. The drawing alone.
  {
    const page = await scene("play=1&at=100&noTimeline=1");
    const times = await page.evaluate(async (runs) => {
      const { bench } = window.scene;
      const [detail, hires] = await Promise.all([bench.track_detail(1), bench.track_waveform(1)]);
      const canvas = document.createElement("canvas");
      canvas.style.width = "1000px";
      canvas.style.height = "56px";
      document.body.append(canvas);
      const result = {};
      for (const [label, zoom] of [["zoom 1 (overview)", 1], ["zoom 16 (detail)", 16]]) {
        const duration = 240;
        const span = duration / zoom;
        const t = [];
        for (let i = 0; i < runs; i++) {
          const start = Math.max(0, Math.min(100 - span / 2, duration - span));
          const t0 = performance.now();
          bench.draw_waveform(
            canvas,
            {
              peaks: detail.peaks, envelope: detail.envelope, detail: hires, duration,
              view: { start, end: start + span }, position: 100 + i * 0.05, bpm: 125, firstDownbeat: 0.1,
              cues: detail.cues,
            },
            56,
          );
          canvas.getContext("2d").getImageData(0, 0, 1, 1); // wait for the drawing itself
          t.push(performance.now() - t0);
        }
        result[label] = t;
      }
      return result;
    }, RUNS);
    for (const [label, t] of Object.entries(times)) {
      console.log(`draw_waveform 1000 px ×2, ${label}: median ${ms(median(t))}, max ${ms(Math.max(...t))}`);
    }
    await page.close();
  }

  // 2. A stream of wheel scrubs.
  {
    const page = await scene("play=1&at=60&noTimeline=1");
    await page.waitForSelector("canvas[data-testid=console-wave]");
    await page.waitForTimeout(500);
    const r = await page.evaluate(
      () =>
        new Promise((done) => {
          const c = document.querySelector("canvas[data-testid=console-wave]");
          window.scene.sent = [];
          const frames = [];
          let last = performance.now();
          let on = true;
          const frame = (t) => {
            frames.push(t - last);
            last = t;
            if (on) requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
          let n = 0;
          const timer = setInterval(() => {
            c.dispatchEvent(new WheelEvent("wheel", { deltaX: 2, deltaY: 0, cancelable: true }));
            if (++n >= 360) {
              clearInterval(timer);
              setTimeout(() => {
                on = false;
                done({ frames: frames.slice(1), seeks: window.scene.sent.filter((s) => s.cmd === "player_seek").length, n });
              }, 100);
            }
          }, 1000 / 120);
        }),
    );
    console.log(
      `wheel stream: ${r.n} events over 3 s, ${r.seeks} seeks (one per 40 ms is ${Math.round(3000 / 40)}), ` +
        `frames median ${ms(median(r.frames))}, longest ${ms(Math.max(...r.frames))}`,
    );
    await page.close();
  }

  // 3. A 60-clip timeline and a join drag.
  {
    const page = await scene("tracks=80&play=1&at=30");
    await page.waitForSelector(".tl-clip");
    const r = await page.evaluate(() => {
      const { bench } = window.scene;
      const clips = Array.from({ length: 60 }, (_, i) => ({ trackId: i + 15, mixBars: i % 3 === 0 ? null : 16 }));
      const t0 = performance.now();
      bench.change_now(clips);
      document.body.getBoundingClientRect();
      const layout = performance.now() - t0;
      return { layout, count: document.querySelectorAll(".tl-clip").length };
    });
    // The details arrive and draw; then a join is dragged.
    await page.waitForTimeout(1500);
    const again = await page.evaluate(() => {
      const { bench } = window.scene;
      const clips = Array.from({ length: 60 }, (_, i) => ({ trackId: i + 15, mixBars: 16 }));
      const t0 = performance.now();
      bench.change_now(clips);
      document.body.getBoundingClientRect();
      return performance.now() - t0;
    });
    const handle = page.locator(".tl-handle").nth(20);
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 10);
    await page.mouse.down();
    const moves = await page.evaluate((start) => {
      const { bench } = window.scene;
      const el = document.querySelectorAll(".tl-handle")[20];
      const t = [];
      for (let i = 1; i <= 40; i++) {
        const t0 = performance.now();
        bench.flush(() =>
          el.dispatchEvent(
            new PointerEvent("pointermove", { bubbles: true, clientX: start - i * 3, clientY: 0, pointerId: 1, button: 0 }),
          ),
        );
        document.body.getBoundingClientRect();
        t.push(performance.now() - t0);
      }
      return t;
    }, box.x + box.width / 2);
    await page.mouse.up();
    console.log(
      `60-clip timeline (${r.count} clips): laid out and drawn in ${ms(r.layout)} (without details), ` +
        `${ms(again)} (with their mini waveforms); join drag move median ${ms(median(moves))}, max ${ms(Math.max(...moves))}`,
    );
    await page.close();
  }

  // 4. What the position ticks redraw.
  {
    const page = await scene("play=1&at=30");
    await page.waitForSelector(".tl-clip");
    await page.waitForTimeout(800);
    const drawn = await page.evaluate(
      () =>
        new Promise((done) => {
          const counts = {};
          const clear = CanvasRenderingContext2D.prototype.clearRect;
          CanvasRenderingContext2D.prototype.clearRect = function (...a) {
            const c = this.canvas;
            const name = c.dataset.testid ?? c.className ?? "canvas";
            counts[name] = (counts[name] ?? 0) + 1;
            return clear.apply(this, a);
          };
          document.querySelector("[aria-label='Low Tide Signal, Mara Quell']").dispatchEvent(new MouseEvent("dblclick", { bubbles: true, clientX: 0 }));
          setTimeout(() => {
            CanvasRenderingContext2D.prototype.clearRect = clear;
            done(counts);
          }, 2000);
        }),
    );
    console.log(`canvases redrawn during 2 s of playback: ${JSON.stringify(drawn)}`);
    await page.close();
  }
} finally {
  await browser.close();
  await new Promise((done) => server.httpServer.close(done));
  rmSync(out, { recursive: true, force: true });
}
