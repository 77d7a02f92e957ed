// Measures, in the browser it runs in, the sidebar's first render, a selection change in the
// inspector and a keystroke in its comment field, over a library of 50,000 tracks and 500 crates
// in 50 folders from the preview's generator. Results land in window.benchResults.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { install_backend } from "../../src/bridge/connection";
import { library_state } from "../../src/bridge/commands";
import type { Cues } from "../../src/bridge/records";
import { CommentSaver } from "../../src/inspector/comment";
import { Inspector, type InspectorActions } from "../../src/inspector/Inspector";
import { PreviewBackend } from "../../src/preview/backend";
import { library_sets } from "../../src/shell/derive";
import { Sidebar } from "../../src/sidebar/Sidebar";
import type { CrateEnv } from "../../src/sidebar/ops";
import "../../src/styles/theme.css";

const RUNS = 25;
// The next frame's paint: a task queued from the frame's animation callback runs after it.
const frame = () =>
  new Promise<number>((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0)));

// The catalogue's similar_tracks is measured on its own; here it answers at once, so the figures
// are the page's share.
class Answered extends PreviewBackend {
  override invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (cmd !== "similar_tracks") return super.invoke(cmd, args);
    const id = Number(args.id);
    return Promise.resolve(Array.from({ length: 6 }, (_, i) => ({ id: ((id + i * 7919) % 50_000) + 1, score: 90 - i })));
  }
}

async function main() {
  install_backend(new Answered({ tracks: 50_000, crates: 500 }));
  const library = await library_state();
  const lib = library_sets(library);
  const env: CrateEnv = {
    library: () => library,
    prefs: () => ({ autoNext: true }),
    set_prefs: () => {},
    view: () => ({ kind: "all" }),
    set_view: () => {},
    reload: async () => {},
    error: () => {},
  };
  const sidebar = () => (
    <Sidebar
      library={library}
      byId={lib.byId}
      counts={{ all: lib.present.length, inbox: lib.inbox.length, flagged: lib.flagged.length }}
      view={{ kind: "all" }}
      prefs={{ autoNext: true }}
      env={env}
      newCrate={0}
      preview={true}
      onExport={() => {}}
    />
  );

  const results: Record<string, number[]> = { sidebarRender: [], sidebarPainted: [] };
  const side = document.getElementById("side")!;
  for (let i = 0; i < RUNS; i++) {
    const root = createRoot(side);
    const t0 = performance.now();
    flushSync(() => root.render(sidebar()));
    results.sidebarRender!.push(performance.now() - t0);
    results.sidebarPainted!.push((await frame()) - t0);
    if (i < RUNS - 1) root.unmount();
  }
  const sideMutations = { count: 0 };
  new MutationObserver((list) => (sideMutations.count += list.length)).observe(side, { subtree: true, childList: true, characterData: true, attributes: true });

  const actions: InspectorActions = {
    play: () => {},
    press_cue: () => {},
    jump: () => {},
    set_browse: () => {},
    reload: async () => {},
    error: () => {},
  };
  const cues: Cues = [12, null, 80, null];
  const saver = new CommentSaver(async () => true, 1e9);
  const inspect = document.getElementById("inspect")!;
  const root = createRoot(inspect);
  for (const browse of ["sound", "mix"] as const) {
    const key = `selection-${browse}`;
    results[key] = [];
    results[`${key}-commit`] = [];
    for (let i = 0; i < RUNS; i++) {
      const track = lib.present[(i * 997) % lib.present.length]!;
      const t0 = performance.now();
      flushSync(() =>
        root.render(
          <Inspector
            track={track}
            present={lib.present}
            cues={cues}
            envelope={null}
            loaded={false}
            playing={false}
            customTags={lib.customTags}
            floor={lib.floor}
            energy={lib.energy}
            browse={browse}
            actions={actions}
            saver={saver}
          />,
        ),
      );
      results[`${key}-commit`]!.push(performance.now() - t0);
      results[key]!.push((await frame()) - t0);
    }
  }

  const field = document.getElementById("notes") as HTMLInputElement;
  field.focus();
  const set_value = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  results.keystroke = [];
  results["keystroke-commit"] = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    set_value.call(field, `${field.value}x`);
    flushSync(() => field.dispatchEvent(new Event("input", { bubbles: true })));
    results["keystroke-commit"].push(performance.now() - t0);
    results.keystroke.push((await frame()) - t0);
  }
  (window as unknown as { benchResults: unknown }).benchResults = {
    tracks: library.tracks.length,
    crates: library.crates.length,
    folders: library.folders.length,
    results,
    sidebarMutationsAfterFirstRender: sideMutations.count,
  };
}

void main();
