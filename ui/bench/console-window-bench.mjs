// Benchmark of the console's waveform drawing in the real window, run by hand after a build,
// from ui/:
//   TAVIK_BINARY=../build/release/app/tavik TAVIK_FIXTURE=../build/release/app/lumbra_window_fixture \
//     node bench/console-window-bench.mjs
// Over a generated, analysed 5-minute click track, times the console's redraw (its waveform and
// its spectrum, which both answer "lumbra-theme") at zoom 1 (overview) and zoom 15 (detail), then
// the waveform alone.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";

const harness = await import(resolve(import.meta.dirname, "../../app/tests/window/harness.js"));
const RUNS = Number(process.env.RUNS ?? 60);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

const xvfb = await harness.startXvfb();
try {
  const folders = harness.makeFolders("console-bench");
  const section = join(folders.home, "Music", "crates", "sets", "Bench", "Only");
  mkdirSync(section, { recursive: true });
  const made = spawnSync("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", join(section, "click.wav"),
    "synth", "0.03", "sine", "1000", "pad", "0", String(60 / 128 - 0.03), "repeat", "639"]);
  if (made.status !== 0) throw new Error(`sox: ${made.stderr}`);
  const fixture = spawnSync(harness.fixture, [join(folders.home, "Music", "crates")],
    { env: harness.environment(folders, undefined) });
  if (fixture.status !== 0) throw new Error(`fixture: ${fixture.stderr}`);
  const session = await harness.openSession(folders, xvfb.display);
  const { driver } = session;
  try {
    await harness.until("the library", () => driver.executeScript("return document.body.dataset.loaded === 'true'"));
    await driver.executeScript(`[...document.querySelectorAll("button")].find((b) => b.textContent.startsWith("Bench"))?.click();`);
    await harness.until("the waveform", () => driver.executeScript(
      "const c = document.querySelector('canvas[data-testid=console-wave]'); return c !== null && c.width > 0;"));
    for (const [steps, alone] of [[0, false], [12, false], [0, true]]) {
      // Last, the waveform alone: the spectrum's canvas taken out of the document.
      if (alone) await driver.executeScript("document.querySelector('.console-spectrum').remove();");
      for (let i = 0; i < steps; i++) {
        await driver.executeScript("document.querySelector('.console [aria-label=\"Zoom in\"]').click();");
      }
      await new Promise((r) => setTimeout(r, 1500));
      const r = await driver.executeScript(`
        const c = document.querySelector('canvas[data-testid=console-wave]');
        const t = [];
        for (let i = 0; i < arguments[0]; i++) {
          const t0 = performance.now();
          window.dispatchEvent(new Event("lumbra-theme"));
          c.getContext("2d").getImageData(0, 0, 1, 1);
          t.push(performance.now() - t0);
        }
        return {t, width: c.clientWidth, ratio: window.devicePixelRatio,
                zoom: document.querySelector('.console-readout').textContent};`, RUNS);
      console.log(`real window, ${alone ? "waveform alone" : "console (waveform and spectrum)"} redrawn at ${r.zoom} (${r.width} CSS px, ratio ${r.ratio}): ` +
        `median ${median(r.t).toFixed(2)} ms, max ${Math.max(...r.t).toFixed(2)} ms over ${RUNS}`);
    }
  } finally {
    await session.close();
    try {
      folders.remove();
    } catch {
      // left for the system's temporary-file cleaning
    }
  }
} finally {
  await xvfb.stop();
}
