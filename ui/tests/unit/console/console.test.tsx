import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DetailWaveform, TrackDetail, TrackInfo } from "../../../src/bridge/records";
import { zoom_by } from "../../../src/console/wavegeom";
import { FakeBridge } from "../../support/fake-bridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const track: TrackInfo = {
  id: 3, path: "/m/3.mp3", size: 1, title: "Night Bus Theory", artist: "Juno Sato", genre: null,
  comment: null, tagBpm: null, tagKey: null, notes: null, tags: [], missing: false, analyzed: true,
  duration: 300, bpm: 124.6, bpmConfidence: 0.9, key: "8A", keyConfidence: 0.9, lufs: -8,
  brightness: 2000, onsetRate: 3, cutoffHz: 20000, firstDownbeat: 0.2, flag: null, played: false,
  cleared: false, rating: null, styles: [], bright: null, arousal: null,
};
const detail: TrackDetail = { peaks: Array(800).fill(200), envelope: Array(800).fill(150), cues: [1, null, null, null] };
const hires: DetailWaveform = { perSecond: 150, peaks: Array(45000).fill(100), envelope: Array(45000).fill(90) };

let bridge: FakeBridge;
let host: HTMLDivElement;
let root: Root;
let Console: typeof import("../../../src/console/Console").Console;

beforeEach(async () => {
  vi.resetModules();
  bridge = new FakeBridge();
  const connection = await import("../../../src/bridge/connection");
  connection.install_backend(bridge);
  ({ Console } = await import("../../../src/console/Console"));
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

type Props = Parameters<typeof Console>[0];

function Harness(props: Omit<Props, "zoom" | "onZoomBy">) {
  const [zoom, setZoom] = useState(1);
  return <Console {...props} zoom={zoom} onZoomBy={(f) => setZoom((z) => zoom_by(z, f))} />;
}

const base = { recording: null, track, detail, hires, loaded: true, position: 100, error: null };

function show(props: Partial<Props> = {}) {
  act(() => root.render(<Harness {...base} {...props} />));
}

const text = (sel: string) => host.querySelector(sel)?.textContent;
const canvas = () => host.querySelector("canvas[data-testid=console-wave]") as HTMLCanvasElement;

// Gives the waveform a size, as layout would.
function size(el: HTMLElement, width: number) {
  Object.defineProperty(el, "clientWidth", { configurable: true, value: width });
  el.getBoundingClientRect = () => ({ left: 0, top: 0, width, height: 56, right: width, bottom: 56, x: 0, y: 0, toJSON: () => ({}) });
}

describe("console texts", () => {
  it.each([
    ["a loaded track", {}, ["Night Bus Theory", "Juno Sato", "1:40", "5:00", "125", "8A"]],
    ["no track", { track: null, detail: null, loaded: false }, ["No track", "", "0:00", "–", "–", ""]],
    ["a player error", { error: "no output device" }, ["Night Bus Theory", "no output device", "1:40", "5:00", "125", "8A"]],
    ["a track not loaded", { loaded: false }, ["Night Bus Theory", "Juno Sato", "0:00", "5:00", "125", "8A"]],
    [
      "a recording between entries",
      { recording: { id: 1, name: "Set 2026-06-20 23.10", waveform: null, duration: 3725.5, entryStarts: [0, 400], current: null } },
      ["Set 2026-06-20 23.10", "", "1:40", "1:02:05", "–", ""],
    ],
    [
      "a recording in an entry",
      { recording: { id: 1, name: "Set", waveform: null, duration: 3725.5, entryStarts: [0], current: track } },
      ["Set", "Night Bus Theory · Juno Sato", "1:40", "1:02:05", "125", "8A"],
    ],
  ] as [string, Partial<Props>, string[]][])("with %s", (_, props, want) => {
    show(props);
    expect(
      [".console-title", ".console-sub", "[aria-label=Elapsed]", "[aria-label=Total]", ".console-bpm", ".console-key-text"].map(text),
    ).toEqual(want);
  });

  it("reads ×1.3 after one zoom step and ×12 after eleven, and never leaves 1..64", () => {
    show();
    const zin = host.querySelector("[aria-label='Zoom in']") as HTMLButtonElement;
    const zout = host.querySelector("[aria-label='Zoom out']") as HTMLButtonElement;
    act(() => zout.click());
    expect(text(".console-readout")).toBe("×1.0");
    act(() => zin.click());
    expect(text(".console-readout")).toBe("×1.3");
    for (let i = 0; i < 10; i++) act(() => zin.click());
    expect(text(".console-readout")).toBe("×12");
    for (let i = 0; i < 20; i++) act(() => zin.click());
    expect(text(".console-readout")).toBe("×64");
  });

  it("asks for one step per click even when it is drawn a render behind the page's zoom", () => {
    const steps: number[] = [];
    act(() => root.render(<Console {...base} zoom={1} onZoomBy={(f) => steps.push(f)} />));
    const zin = host.querySelector("[aria-label='Zoom in']") as HTMLButtonElement;
    const zout = host.querySelector("[aria-label='Zoom out']") as HTMLButtonElement;
    act(() => {
      zin.click();
      zin.click();
      zout.click();
    });
    expect(steps).toEqual([1.25, 1.25, 0.8]);
  });
});

describe("console seeking", () => {
  it("seeks the loaded track once per click, and loads one that is not loaded", () => {
    show();
    size(canvas(), 1000);
    act(() => canvas().dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 250 })));
    expect(bridge.sent).toEqual([{ cmd: "player_seek", args: { seconds: 75 } }]);
    bridge.sent = [];
    show({ loaded: false });
    act(() => canvas().dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 500 })));
    expect(bridge.sent).toEqual([{ cmd: "player_load", args: { id: 3, start: 150, play: true } }]);
  });

  it.each([
    // position, wheel deltaX of each event, the one seek
    [100, [10, 10, 10], 100 + 300 * 0.03],
    [290, [100, 100], 300], // clamped to the duration
    [5, [-100], 0],
  ])("at %s s gathers scrubs %j into one seek to %s", async (position, deltas, to) => {
    vi.useFakeTimers();
    show({ position });
    size(canvas(), 1000);
    for (const dx of deltas) canvas().dispatchEvent(new WheelEvent("wheel", { deltaX: dx, deltaY: 0, cancelable: true }));
    expect(bridge.sent).toEqual([]);
    await act(async () => vi.advanceTimersByTime(40));
    expect(bridge.sent).toHaveLength(1);
    expect(bridge.sent[0]!.cmd).toBe("player_seek");
    expect(bridge.sent[0]!.args.seconds).toBeCloseTo(to);
  });

  it("scrubs nothing while no track is loaded, and zooms on a vertical roll", async () => {
    vi.useFakeTimers();
    show({ loaded: false });
    size(canvas(), 1000);
    canvas().dispatchEvent(new WheelEvent("wheel", { deltaX: 50, deltaY: 0, cancelable: true }));
    await act(async () => vi.advanceTimersByTime(100));
    expect(bridge.sent).toEqual([]);
    act(() => {
      canvas().dispatchEvent(new WheelEvent("wheel", { deltaX: 0, deltaY: -100, cancelable: true }));
    });
    expect(text(".console-readout")).toBe("×1.5");
  });
});
