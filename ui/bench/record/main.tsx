// The whole page on the preview's back end, with what the record bench drives and reads in
// window.bench: the record sheet opened and closed (the time from `record_inputs` resolving to
// the painted sheet), the events counted, "level" fed at 30 a second, and for each commit the
// components that ran (read from the fibers, through the stand-in developer tools hook of
// index.html; React's profiling build marks when each fiber began its work).
import { createRoot } from "react-dom/client";
import { install_backend } from "../../src/bridge/connection";
import { PreviewBackend } from "../../src/preview/backend";
import { Page } from "../../src/shell/frame/Page";
import "../../src/styles/fonts";
import "../../src/styles/theme.css";

interface Fiber {
  tag: number;
  type: unknown;
  child: Fiber | null;
  sibling: Fiber | null;
  flags: number;
  actualStartTime?: number;
  actualDuration?: number;
}

const FUNCTION = 0;
const FORWARD_REF = 11;
const MEMO = 14;
const SIMPLE_MEMO = 15;
// Set on a fiber whose component function ran in this render.
const PERFORMED_WORK = 1;

function name_of(f: Fiber): string {
  const type = (f.tag === MEMO ? (f.type as { type: unknown }).type : f.type) as
    | { displayName?: string; name?: string; render?: { name?: string } }
    | undefined;
  // The bundler numbers a function named like the constant holding it ("RecMeter2").
  return (type?.displayName ?? type?.name ?? type?.render?.name ?? "?").replace(/(?<=[a-z])\d+$/, "");
}

// Counts, into `into`, the components that ran in the commit whose render began after `since`.
function ran(root: Fiber, since: number, into: Map<string, number>): void {
  const stack: Fiber[] = [root];
  while (stack.length > 0) {
    const f = stack.pop()!;
    const component = f.tag === FUNCTION || f.tag === FORWARD_REF || f.tag === MEMO || f.tag === SIMPLE_MEMO;
    if (component && (f.actualStartTime ?? -1) >= since && (f.flags & PERFORMED_WORK) !== 0) {
      const name = name_of(f);
      into.set(name, (into.get(name) ?? 0) + 1);
    }
    if (f.sibling !== null) stack.push(f.sibling);
    if (f.child !== null) stack.push(f.child);
  }
}

let lastCommit = performance.now();
let counting: Map<string, number> | null = null;
let commits = 0;
let rendering = 0;
(window as unknown as { __onCommit: (root: { current: Fiber }) => void }).__onCommit = (root) => {
  const since = lastCommit;
  lastCommit = performance.now();
  if (counting === null) return;
  commits++;
  rendering += root.current.actualDuration ?? 0;
  ran(root.current, since, counting);
};

let inputsResolved = 0;
class Backend extends PreviewBackend {
  override invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return super.invoke(cmd, args).then((value) => {
      if (cmd === "record_inputs") inputsResolved = performance.now();
      return value;
    });
  }
}
const backend = new Backend();
install_backend(backend);

const events = { "rec-levels": 0, level: 0 };
backend.model.hub.listen("rec-levels", () => events["rec-levels"]++);
backend.model.hub.listen("level", () => events.level++);

const painted = () =>
  new Promise<number>((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0)));

// Resolves at the first change of the document after which `ready` holds.
function once(ready: () => boolean): Promise<void> {
  return new Promise((done) => {
    if (ready()) return done();
    const seen = new MutationObserver(() => {
      if (!ready()) return;
      seen.disconnect();
      done();
    });
    seen.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

const sheet_ready = () =>
  document.querySelectorAll(".rec-pair").length === 6 &&
  (document.querySelector('button[aria-label="Input"]')?.textContent ?? "").includes("XONE 96 USB 1");

let levelTimer: ReturnType<typeof setInterval> | undefined;

const bench = {
  ready: false,
  events,
  // Opens the sheet; the milliseconds from `record_inputs` resolving to the frame showing the
  // mixer's input and its six pairs.
  async open_sheet(): Promise<number> {
    inputsResolved = 0;
    document.querySelector<HTMLButtonElement>('button[aria-label="Record"]')!.click();
    await once(sheet_ready);
    const at = await painted();
    return at - inputsResolved;
  },
  async close_sheet(): Promise<void> {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await once(() => document.querySelector("[role=dialog][aria-label=Record]") === null);
    await painted();
  },
  count_renders(on: boolean) {
    if (on) {
      counting = new Map();
      commits = 0;
      rendering = 0;
      return null;
    }
    const result = { commits, rendering, components: Object.fromEntries(counting ?? []) };
    counting = null;
    return result;
  },
  // Starts a take from the open sheet and closes it, the take running on.
  async start_take(): Promise<void> {
    document.querySelector<HTMLButtonElement>('button[aria-label="Start recording"]')!.click();
    await once(() => document.querySelector('button[aria-label="Recording"]') !== null);
    await bench.close_sheet();
  },
  feed_level(on: boolean) {
    clearInterval(levelTimer);
    if (!on) return;
    levelTimer = setInterval(() => backend.model.hub.emit("level", Math.random()), 33);
  },
};
(window as unknown as { bench: typeof bench }).bench = bench;

createRoot(document.getElementById("root")!).render(<Page />);
void once(() => document.body.dataset.loaded === "true").then(() => (bench.ready = true));
