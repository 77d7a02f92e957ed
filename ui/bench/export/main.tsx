// Measures, in the browser it runs in, the export sheet over 50,000 tracks, 500 crates and 300
// tags from the preview's generator: opening to the first paint, a crate toggled (the selection
// and the foot recomputed) and "EVERYTHING" pressed, each to the next frame; and how many DOM
// changes a 2 s poll listing the same sticks makes. Results land in window.benchResults.
import { createRoot } from "react-dom/client";
import { install_backend } from "../../src/bridge/connection";
import { library_state } from "../../src/bridge/commands";
import { ExportSheet, POLL_MS } from "../../src/export/ExportSheet";
import { PreviewBackend } from "../../src/preview/backend";
import "../../src/styles/theme.css";
import "../../src/styles/controls.css";
import "../../src/styles/sheets.css";

const RUNS = 15;
const frame = () =>
  new Promise<number>((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0)));
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

async function main() {
  const backend = new PreviewBackend({ tracks: 50_000, crates: 500 });
  backend.model.tracks.forEach((t, i) => (t.tags = [`tag ${String(i % 300).padStart(3, "0")}`]));
  install_backend(backend);
  const library = await library_state();
  const host = document.getElementById("root")!;
  const results: Record<string, number[]> = { open: [], toggle: [], everything: [] };
  let pollMutations = 0;
  for (let run = 0; run < RUNS; run++) {
    const root = createRoot(host);
    const t0 = performance.now();
    root.render(<ExportSheet given={{ crates: [], sets: [] }} library={library} onClose={() => {}} />);
    results.open!.push((await frame()) - t0);
    await sleep(50);
    // The sheet is drawn through a portal on the body, outside `host`.
    const row = document.querySelectorAll<HTMLButtonElement>(".ex-row")[3]!;
    const t1 = performance.now();
    row.click();
    results.toggle!.push((await frame()) - t1);
    const all = [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "EVERYTHING")!;
    const t2 = performance.now();
    all.click();
    results.everything!.push((await frame()) - t2);
    if (run === 0) {
      const seen = new MutationObserver((m) => (pollMutations += m.length));
      seen.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      await sleep(POLL_MS * 2 + 200);
      seen.disconnect();
    }
    root.unmount();
  }
  (window as { benchResults?: unknown }).benchResults = {
    tracks: library.tracks.length,
    crates: library.crates.length,
    tags: 300,
    results,
    pollMutations,
  };
}

void main();
