// Where the real window's web process holds its memory at a large library, run by hand from ui/
// like window-bench.mjs (TAVIK_BINARY, TAVIK_FIXTURE, PAGE_CONTRACT). After the first load, and
// after each step, it prints the RSS of the program and of the web process, the web process's
// resident memory by kind of mapping (anonymous by mapping size, shared memory, libraries), so a
// growth shows where it lies. The steps (STEPS, in order):
// - fetch: N answers fetched as bytes, then N as text, neither parsed nor kept;
// - parse: N answers fetched and parsed as the page does, then dropped;
// - keep: the same, the last one kept;
// - scroll: the list scrolled a page per frame to its end;
// - changed: another connection writes a track a second until the page has read the library N
//   times on the catalogue poll's "changed" notices.
// TRACKS (50,000), N (10); EXTRA is a JSON object added to the program's environment.
import { mkdirSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join, resolve } from "node:path";
import { descendants, rss, smaps } from "./smaps.mjs";
import { setTimeout as sleep } from "node:timers/promises";

const harness = await import(resolve(import.meta.dirname, "../../app/tests/window/harness.js"));
const contract = process.env.PAGE_CONTRACT;
const TRACKS = Number(process.env.TRACKS ?? 50000);
const STEPS = (process.env.STEPS ?? "fetch,parse,keep,scroll,changed").split(",");
const N = Number(process.env.N ?? 10);
const EXTRA = JSON.parse(process.env.EXTRA ?? "{}");


const xvfb = await harness.startXvfb();
try {
  const folders = harness.makeFolders("probe");
  const data = join(folders.data, "local.lumbra.app");
  const db = join(data, "library.db");
  mkdirSync(data, { recursive: true });
  const made = spawnSync(contract, ["catalogue", db, String(TRACKS)]);
  if (made.status !== 0) throw new Error(`catalogue: ${made.stderr}`);
  spawnSync("sqlite3", [db, "INSERT INTO settings (key, value) VALUES ('root', '/home/dj/Music/vux-crates');"]);
  const session = await harness.openSession(folders, xvfb.display, EXTRA);
  const { driver } = session;
  try {
    await harness.until("the library", () => driver.executeScript("return document.body.dataset.loaded === 'true';"), 180);
    const web = descendants(session.programPid, "WebKitWebProcess")[0];
    const show = async (what) => {
      console.log(
        `${what}: tavik ${rss(session.programPid).toFixed(0)} MB ${JSON.stringify(smaps(session.programPid))}, ` +
          `web process ${rss(web).toFixed(0)} MB ${JSON.stringify(smaps(web))}`,
      );
    };
    await sleep(3000);
    await show("first load");
    const run = async (name, script) => {
      for (let i = 0; i < N; i++) {
        await driver.executeAsyncScript(script);
        if ((i + 1) % 5 === 0) await show(`${name} x${i + 1}`);
      }
      await sleep(5000);
      await show(`${name}, 5 s later`);
    };
    for (const step of STEPS) {
      if (step === "fetch") {
        // The answer's text only, never parsed.
        for (const how of ["arrayBuffer", "text"]) {
          await run(`fetch ${how}, not parsed`, `const done = arguments[arguments.length - 1];
            const f = window.fetch;
            window.fetch = (u, o) => f(u, o).then((r) => ({ ok: r.ok, status: r.status,
              json: () => r.${how}().then((t) => ({ ok: true, value: t.length ?? t.byteLength })) }));
            window.__TAVIK_IPC__.invoke("library_state", {}).then(() => { window.fetch = f; done(0); });`);
        }
      } else if (step === "parse") {
        await run("invoke+parse, dropped", `const done = arguments[arguments.length - 1];
          window.__TAVIK_IPC__.invoke("library_state", {}).then(() => done(0));`);
      } else if (step === "keep") {
        await run("invoke+parse, last kept", `const done = arguments[arguments.length - 1];
          window.__TAVIK_IPC__.invoke("library_state", {}).then((a) => { window.__kept = a; done(0); });`);
        await driver.executeScript("window.__kept = undefined;");
      } else if (step === "scroll") {
        await driver.executeAsyncScript(`
          const done = arguments[arguments.length - 1];
          const s = document.querySelector(".trk-scroll");
          let n = 0;
          const step = () => {
            if (n++ > 400 || s.scrollTop + s.clientHeight >= s.scrollHeight - 1) { done(0); return; }
            s.scrollTop += s.clientHeight;
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);`);
        await driver.executeScript("document.querySelector('.trk-scroll').scrollTop = 0;");
        await show("after scrolling");
        await sleep(10000);
        await show("scrolling, 10 s later");
      } else if (step === "changed") {
        let written = 0;
        const reads0 = await driver.executeScript(`
          if (window.__reads === undefined) {
            window.__reads = 0;
            const f = window.fetch.bind(window);
            window.fetch = (u, o) => { if (String(u).includes("/__answer/")) window.__reads++; return f(u, o); };
          }
          return window.__reads;`);
        for (;;) {
          const id = 1 + ((written * 7919) % TRACKS);
          spawnSync("sqlite3", [db, `UPDATE tracks SET rating = ${1 + (written % 5)} WHERE id = ${id};`]);
          written++;
          await sleep(1000);
          const reads = await driver.executeScript("return window.__reads;");
          if (written % 5 === 0) await show(`changed: ${written} writes, ${reads - reads0} reads`);
          if (reads - reads0 >= N) break;
        }
        await sleep(8000);
        await show("changed, 8 s later");
      }
    }
    if (process.env.ERRORS) {
      const lines = session.errors().split("\n");
      console.log(`${lines.length} lines of the program's errors; the last ${process.env.ERRORS}:`);
      for (const line of lines.slice(-Number(process.env.ERRORS))) console.log(`  ${line}`);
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
