// Benchmark of the page in the real window, run by hand after a build, from ui/:
//   TAVIK_BINARY=../build/release/app/tavik TAVIK_FIXTURE=../build/release/app/lumbra_window_fixture \
//     node bench/window-bench.mjs
// Prints the time from navigation to the first rendered library, over a 14-track and a
// 50,000-track generated catalogue (made by the app tests' page_contract program).
import { mkdirSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";

const harness = await import(resolve(import.meta.dirname, "../../app/tests/window/harness.js"));
const contract = process.env.PAGE_CONTRACT ?? join(dirname(harness.tavik), "..", "ui", "page_contract");
const RUNS = Number(process.env.RUNS ?? 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const xvfb = await harness.startXvfb();
try {
  for (const tracks of [14, 50000]) {
    const folders = harness.makeFolders("bench");
    const data = join(folders.data, "local.lumbra.app");
    mkdirSync(data, { recursive: true });
    const made = spawnSync(contract, ["catalogue", join(data, "library.db"), String(tracks)]);
    if (made.status !== 0) throw new Error(`catalogue: ${made.stderr}`);
    const session = await harness.openSession(folders, xvfb.display);
    const { driver } = session;
    try {
      const times = [];
      for (let i = 0; i < RUNS; i++) {
        if (i > 0) {
          await driver.executeScript("window.oldDocument = true;");
          await driver.navigate().refresh();
        }
        await harness.until("the library", () => driver.executeScript(
          "return window.oldDocument === undefined && document.body.dataset.loaded === 'true';"), 120);
        times.push(await driver.executeScript(
          "return performance.getEntriesByName('lumbra-library-shown')[0].startTime;"));
      }
      // The share of the bridge: one library_state round trip to the parsed value, in the page.
      const trip = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const start = performance.now();
        window.__TAVIK_IPC__.invoke("library_state", {}).then(() => done(performance.now() - start));`);
      console.log(`real window, ${tracks} tracks: library_state round trip ${trip.toFixed(0)} ms`);
      console.log(`real window, ${tracks} tracks: median ${median(times).toFixed(0)} ms ` +
        `(min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}, ${RUNS} runs; ` +
        "the first run includes the program's start)");
    } finally {
      await session.close();
      // WebKit's helpers may still be writing their caches; a leftover folder in /tmp is harmless.
      try {
        folders.remove();
      } catch {
        // left for the system's temporary-file cleaning
      }
    }
  }
} finally {
  await xvfb.stop();
}
