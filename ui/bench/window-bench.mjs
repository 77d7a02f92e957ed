// Benchmark of the page in the real window, run by hand after a build, from ui/:
//   TAVIK_BINARY=../build/release/app/tavik TAVIK_FIXTURE=../build/release/app/lumbra_window_fixture \
//     node bench/window-bench.mjs
// Over an empty catalogue and a generated 50,000-track one (made by the app tests' page_contract
// program; its music folder out of reach, so nothing is analysed) it prints, each from one run:
// - the first shown library after the program's launch (from the process's start to the page's
//   "lumbra-library-shown" mark), then the median of RUNS page reloads;
// - one library_state round trip from the page;
// - the frames while scrolling the list a page per frame (median, p95, worst; the first left out);
// - the program's and its web process's RSS after the first load (the web process's also by kind
//   of mapping, as smaps.mjs gives it), and again after 20 library
//   reloads the page makes on "changed": another connection writes one track a second, so the
//   program's catalogue poll says "changed" every 1.5 s as it does during an analysis run;
// - the page's busy share over those reloads: the time its frames came late (a frame's gap beyond
//   16.7 ms) over the time measured, beside the same share with nothing happening; and the RSS
//   again after QUIET ms (15 s) of nothing, once the collector has had its time.
// Then the largest size again with its music folder made reachable (pending-library.mjs): the
// 15 % of its tracks without an analysis are real audio, so the refresh analyses them from the
// launch on; for it the same start-up figures, and the busy share over RUN_SPAN ms (30 s) of
// that run, with its own "changed" notices.
// With TIMELINE unset, the first load's steps as the page saw them are printed after its figure.
// SIZES (0,50000), RUNS (5), RELOADS (20) and QUIET change those; SCROLL=0, BUSY=0, PENDING=0 or
// TIMELINE=0 leave a part out; PENDING=only runs the pending case alone.
import { mkdirSync, readFileSync } from "node:fs";
import { make_reachable } from "./pending-library.mjs";
import { descendants, rss, smaps } from "./smaps.mjs";
import { spawnSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const harness = await import(resolve(import.meta.dirname, "../../app/tests/window/harness.js"));
const contract = process.env.PAGE_CONTRACT ?? join(dirname(harness.tavik), "..", "ui", "page_contract");
const RUNS = Number(process.env.RUNS ?? 5);
const RELOADS = Number(process.env.RELOADS ?? 20);
const SIZES = (process.env.SIZES ?? "0,50000").split(",").map(Number);
const QUIET = Number(process.env.QUIET ?? 15_000);
const RUN_SPAN = Number(process.env.RUN_SPAN ?? 30_000);
const CASES = process.env.PENDING === "only" ? [] : SIZES.map((tracks) => ({ tracks, pending: false }));
if (process.env.PENDING !== "0" && Math.max(...SIZES) > 0) CASES.push({ tracks: Math.max(...SIZES), pending: true });
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.95))];
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

// The epoch milliseconds at which a process started, from its start in clock ticks after boot.
function started_at(pid) {
  const ticks = Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[19]);
  const hz = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - ticks / hz) * 1000;
}


function memory(session) {
  const web = descendants(session.programPid, "WebKitWebProcess");
  return {
    tavik: rss(session.programPid),
    web: web.length === 0 ? NaN : rss(web[0]),
    kinds: web.length === 0 ? {} : smaps(web[0]),
  };
}

const shown = (driver) =>
  harness.until(
    "the library",
    () => driver.executeScript("return window.oldDocument === undefined && document.body.dataset.loaded === 'true';"),
    180,
  );

// In the page: scrolls the list a page per frame for `frames` frames and gives the frame gaps.
const SCROLL = `
  const done = arguments[arguments.length - 1];
  const frames = arguments[0];
  const s = document.querySelector(".trk-scroll");
  if (s === null) { done([]); return; }
  const gaps = [];
  let last = performance.now();
  const step = () => {
    const now = performance.now();
    gaps.push(now - last);
    last = now;
    if (gaps.length > frames || s.scrollTop + s.clientHeight >= s.scrollHeight - 1) { done(gaps.slice(1)); return; }
    s.scrollTop += s.clientHeight;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

// In the page: starts counting frames and the "changed" notices the page hears; BUSY_STOP gives
// what was seen.
const BUSY_START = `
  const b = (window.__busy = { late: 0, start: performance.now(), last: performance.now(), frames: 0, changed: 0, on: true });
  if (window.__heard === undefined) {
    const heard = (window.__heard = { changed: 0, reads: 0 });
    window.__TAVIK_IPC__.listen("library", (e) => { if (e && e.kind === "changed") heard.changed++; });
    // The page's library reads: each large answer is fetched by its ticket.
    const fetch = window.fetch.bind(window);
    window.fetch = (url, options) => {
      if (String(url).includes("/__answer/")) heard.reads++;
      return fetch(url, options);
    };
  }
  b.from = window.__heard.changed;
  b.readsFrom = window.__heard.reads;
  const frame = (now) => {
    if (!b.on) return;
    b.late += Math.max(0, now - b.last - 1000 / 60);
    b.last = now;
    b.frames++;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;
const BUSY_STOP = `
  const b = window.__busy;
  b.on = false;
  const span = performance.now() - b.start;
  const reads = window.__heard.reads - b.readsFrom;
  return { share: b.late / span, span, frames: b.frames, changed: window.__heard.changed - b.from, reads };`;

// In ms from the program's start: the page's navigation, its document's steps, its marks (the
// bridge's of the first library read among them) and first paints. WebKit gives no resource
// timing for the program's own scheme.
async function timeline(driver, launched) {
  const seen = await driver.executeScript(`
    const at = (t) => performance.timeOrigin + t;
    const out = [["navigation", at(0)]];
    const nav = performance.getEntriesByType("navigation")[0];
    if (nav) out.push(["dom interactive", at(nav.domInteractive)], ["loaded", at(nav.loadEventEnd)]);
    for (const e of [...performance.getEntriesByType("mark"), ...performance.getEntriesByType("paint")]) out.push([e.name, at(e.startTime)]);
    return out;`);
  return seen
    .sort((a, b) => a[1] - b[1])
    .map(([name, t]) => `${name} ${(t - launched).toFixed(0)}`)
    .join(", ");
}

const xvfb = await harness.startXvfb();
const report = [];
try {
  for (const { tracks, pending } of CASES) {
    const folders = harness.makeFolders("bench");
    const data = join(folders.data, "local.lumbra.app");
    const db = join(data, "library.db");
    mkdirSync(data, { recursive: true });
    if (tracks > 0) {
      const made = spawnSync(contract, ["catalogue", db, String(tracks)]);
      if (made.status !== 0) throw new Error(`catalogue: ${made.stderr}`);
    }
    let label = `${tracks} tracks`;
    if (pending) {
      const made = make_reachable(db, join(folders.base, "music"));
      label += `, ${made.pending} to analyse`;
    } else if (tracks > 0) {
      // The folder its paths are under, as the in-process benchmark sets it: out of reach here, so
      // the start-up refresh stops before any analysis and the list shows the catalogue as it is.
      const root = spawnSync("sqlite3", [db, "INSERT INTO settings (key, value) VALUES ('root', '/home/dj/Music/vux-crates');"]);
      if (root.status !== 0) throw new Error(`root: ${root.stderr}`);
    }
    const session = await harness.openSession(folders, xvfb.display);
    const { driver } = session;
    const say = (line) => {
      console.log(`real window, ${label}: ${line}`);
      report.push(line);
    };
    try {
      await shown(driver);
      const launched = started_at(session.programPid);
      const first = await driver.executeScript(
        "return performance.timeOrigin + performance.getEntriesByName('lumbra-library-shown')[0].startTime;",
      );
      say(`first shown library ${(first - launched).toFixed(0)} ms after the program's start (load ${load()})`);
      if (process.env.TIMELINE !== "0") say(`its timeline: ${await timeline(driver, launched)}`);
      const loaded = memory(session);
      say(`RSS after the first load: tavik ${loaded.tavik.toFixed(0)} MB, web process ${loaded.web.toFixed(0)} MB ${JSON.stringify(loaded.kinds)}`);

      const times = [];
      for (let i = 0; i < RUNS; i++) {
        await driver.executeScript("window.oldDocument = true;");
        await driver.navigate().refresh();
        await shown(driver);
        times.push(await driver.executeScript("return performance.getEntriesByName('lumbra-library-shown')[0].startTime;"));
      }
      if (RUNS > 0) say(`page reload to the shown library: median ${median(times).toFixed(0)} ms (min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}, ${RUNS} runs)`);
      const trip = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const start = performance.now();
        window.__TAVIK_IPC__.invoke("library_state", {}).then(() => done(performance.now() - start));`);
      say(`library_state round trip ${trip.toFixed(0)} ms`);

      if (pending && process.env.BUSY !== "0") {
        await driver.executeScript(BUSY_START);
        await sleep(RUN_SPAN);
        const busy = await driver.executeScript(BUSY_STOP);
        say(
          `busy share over ${(busy.span / 1000).toFixed(1)} s of the analysis run, ${busy.changed} "changed" notices, ` +
            `${busy.reads} library reads: ${(100 * busy.share).toFixed(1)} % (load ${load()})`,
        );
      }
      if (tracks > 0 && !pending && process.env.SCROLL !== "0") {
        const gaps = await driver.executeAsyncScript(SCROLL, 400);
        if (gaps.length === 0) {
          const seen = await driver.executeScript(
            "const s = document.querySelector('.trk-scroll'); return s && [s.scrollHeight, s.clientHeight, s.scrollTop, document.querySelectorAll('.trk-row').length];",
          );
          throw new Error(`no list to scroll: ${JSON.stringify(seen)}`);
        }
        say(
          `scrolling a page per frame, ${gaps.length} frames: median ${median(gaps).toFixed(1)} ms, p95 ${p95(gaps).toFixed(1)} ms, ` +
            `worst ${Math.max(...gaps).toFixed(1)} ms, ${gaps.filter((g) => g > 16.7).length} over 16.7 ms (load ${load()})`,
        );
        await driver.executeScript("document.querySelector('.trk-scroll').scrollTop = 0;");
        const scrolled = memory(session);
        await sleep(QUIET);
        const rested = memory(session);
        say(
          `RSS after scrolling: tavik ${scrolled.tavik.toFixed(0)} MB, web process ${scrolled.web.toFixed(0)} MB; ` +
            `${QUIET / 1000} s later ${rested.tavik.toFixed(0)} and ${rested.web.toFixed(0)} MB`,
        );
      }
      if (tracks > 0 && !pending && process.env.BUSY !== "0") {
        // The same window with nothing happening, then with a write every second.
        await sleep(3000);
        await driver.executeScript(BUSY_START);
        await sleep(10_000);
        const idle = await driver.executeScript(BUSY_STOP);
        const before = memory(session);
        await driver.executeScript(BUSY_START);
        let written = 0;
        const deadline = Date.now() + 180_000;
        for (;;) {
          const id = 1 + ((written * 7919) % tracks);
          const w = spawnSync("sqlite3", [db, `UPDATE tracks SET rating = ${1 + (written % 5)} WHERE id = ${id};`], { encoding: "utf8" });
          if (w.status !== 0) throw new Error(`sqlite3: ${w.stderr}`);
          written++;
          await sleep(1000);
          const heard = await driver.executeScript("return window.__heard.changed - window.__busy.from;");
          if (heard >= RELOADS || Date.now() > deadline) break;
        }
        const busy = await driver.executeScript(BUSY_STOP);
        // The notices of the last writes, and a read paced behind them, come after the writes end.
        for (let seen = -1, now = 0; seen !== now; await sleep(5000)) {
          seen = now;
          now = await driver.executeScript("return window.__heard.reads;");
        }
        const after = memory(session);
        // What stays once the collector has had time: garbage of the last answers is not growth.
        await sleep(QUIET);
        const settled = memory(session);
        say(
          `busy share over ${busy.changed} "changed" notices, ${busy.reads} library reads (${(busy.span / 1000).toFixed(1)} s, ${written} writes): ` +
            `${(100 * busy.share).toFixed(1)} % (with nothing happening ${(100 * idle.share).toFixed(1)} %; load ${load()})`,
        );
        say(
          `RSS before those reloads: tavik ${before.tavik.toFixed(0)} MB, web process ${before.web.toFixed(0)} MB; ` +
            `after them and the reads they led to: tavik ${after.tavik.toFixed(0)} MB (${(100 * (after.tavik / loaded.tavik - 1)).toFixed(1)} % on the first load), ` +
            `web process ${after.web.toFixed(0)} MB (${(100 * (after.web / loaded.web - 1)).toFixed(1)} %)`,
        );
        say(
          `RSS ${QUIET / 1000} s later: tavik ${settled.tavik.toFixed(0)} MB (${(100 * (settled.tavik / loaded.tavik - 1)).toFixed(1)} %), ` +
            `web process ${settled.web.toFixed(0)} MB (${(100 * (settled.web / loaded.web - 1)).toFixed(1)} %) ${JSON.stringify(settled.kinds)}`,
        );
      }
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
