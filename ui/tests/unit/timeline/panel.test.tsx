import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TimelineClip, TrackDetail, TrackInfo } from "../../../src/bridge/records";
import { FakeBridge } from "../../support/fake-bridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function track(id: number, over: Partial<TrackInfo> = {}): TrackInfo {
  return {
    id, path: `/m/${id}.mp3`, size: 1, title: `Title ${id}`, artist: `Artist ${id}`, genre: null, comment: null,
    tagBpm: null, tagKey: null, notes: null, tags: [], missing: false, analyzed: true, duration: 300,
    bpm: 124, bpmConfidence: 0.9, key: "8A", keyConfidence: 0.9, lufs: -8, brightness: 2000, onsetRate: 3,
    cutoffHz: 20000, firstDownbeat: 0, flag: null, played: false, cleared: false, rating: null, styles: [],
    bright: null, arousal: null, ...over,
  };
}

const tracks = [1, 2, 3, 4, 5].map((id) => track(id));
const byId = new Map(tracks.map((t) => [t.id, t]));
const clips3: TimelineClip[] = [1, 2, 3].map((trackId) => ({ trackId, mixBars: 16 }));

let bridge: FakeBridge;
let host: HTMLDivElement;
let root: Root;
let mod: typeof import("../../../src/timeline/TimelinePanel");
let edits: typeof import("../../../src/timeline/edits");

beforeEach(async () => {
  vi.resetModules();
  bridge = new FakeBridge();
  bridge.answer = (cmd) => Promise.resolve(cmd === "similar_tracks" ? [{ id: 5, score: 70 }] : null);
  (await import("../../../src/bridge/connection")).install_backend(bridge);
  mod = await import("../../../src/timeline/TimelinePanel");
  edits = await import("../../../src/timeline/edits");
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

type Props = Parameters<typeof mod.TimelinePanel>[0];

function calls() {
  return { change: [] as TimelineClip[][], select: [] as number[], detail: [] as number[] };
}

function show(log: ReturnType<typeof calls>, over: Partial<Props> = {}) {
  const props: Props = {
    clips: clips3, crateSize: 5, pool: tracks, tracks: byId, energy: new Map([[1, 4]]), floor: 0,
    details: new Map<number, TrackDetail>([[1, { peaks: [1, 2], envelope: null, cues: [null, null, null, null] }]]),
    requestDetail: (id) => log.detail.push(id), selected: null, playerTrackId: null, position: 0, canSave: true,
    onSelect: (id) => log.select.push(id), onPlay: () => {}, onChange: (c) => log.change.push(c),
    onSave: () => {}, onClose: () => {}, ...over,
  };
  act(() => root.render(<mod.TimelinePanel {...props} />));
}

const button = (label: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent === label || b.getAttribute("aria-label") === label)!;

function drop(types: Record<string, string>) {
  const data = new DataTransfer();
  for (const [k, v] of Object.entries(types)) data.setData(k, v);
  const lane = host.querySelector("[data-testid=tl-lane]")!;
  // The DOM here does not carry a DataTransfer given to the event's constructor.
  const event = (type: string) => {
    const e = new DragEvent(type, { bubbles: true, cancelable: true, clientX: 5 });
    Object.defineProperty(e, "dataTransfer", { value: data });
    return e;
  };
  act(() => {
    lane.dispatchEvent(event("dragover"));
    lane.dispatchEvent(event("drop"));
  });
}

describe("timeline panel", () => {
  it("asks once for the detail of each placed, analysed track without one", () => {
    const log = calls();
    show(log);
    show(log, { position: 3 });
    expect(log.detail).toEqual([2, 3]);
  });

  it.each([
    ["a foreign type", { "text/plain": "4" }, []],
    ["an unknown id", { "application/x-lumbra-track": "99" }, []],
    ["a malformed id", { "application/x-lumbra-track": "4; drop" }, []],
    ["a list row", { "application/x-lumbra-track": "4" }, [[4, 1, 2, 3]]],
    ["a clip dropped back in place", { "application/x-lumbra-clip": "1", "application/x-lumbra-track": "1" }, []],
  ])("takes %s as it should", (_, types, want) => {
    const log = calls();
    show(log);
    drop(types);
    expect(log.change.map((c) => c.map((x) => x.trackId))).toEqual(want);
  });

  it("removes a focused clip with Backspace and keeps the key from the page", () => {
    const log = calls();
    const pageKeys: string[] = [];
    window.addEventListener("keydown", (e) => pageKeys.push(e.key));
    show(log);
    const clip = host.querySelector("[aria-label='Title 2, Artist 2']") as HTMLElement;
    act(() => {
      clip.focus();
      clip.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", bubbles: true }));
    });
    expect(log.change).toEqual([[{ trackId: 1, mixBars: 16 }, { trackId: 3, mixBars: 16 }]]);
    expect(pageKeys).toEqual([]);
  });

  it("arms Start over for 3 s and clears on a second click", async () => {
    vi.useFakeTimers();
    const log = calls();
    show(log);
    act(() => button("Start over").click());
    expect(button("Click again to clear")).toBeDefined();
    await act(async () => vi.advanceTimersByTime(3000));
    expect(button("Start over")).toBeDefined();
    act(() => button("Start over").click());
    act(() => button("Click again to clear").click());
    expect(log.change).toEqual([[]]);
  });

  it("adds a suggestion after the anchor and selects it", async () => {
    const log = calls();
    show(log, { selected: 1 });
    await act(async () => {});
    expect(host.querySelector("[aria-label='Next after Title 1']")).not.toBeNull();
    const add = button("Add Title 5 after Title 1");
    act(() => add.click());
    expect(log.change.map((c) => c.map((x) => x.trackId))).toEqual([[1, 5, 2, 3]]);
    expect(log.select).toEqual([5]);
  });

  it("shows the head's readout and the empty lane", () => {
    const log = calls();
    show(log, { clips: [] });
    expect(host.querySelector("[data-testid=tl-readout]")!.textContent).toBe("0:00 · 0 OF 5 TRACKS");
    expect(host.textContent).toContain("Drop tracks here");
    expect(host.textContent).toContain("CH 1");
    expect(button("Fit").disabled).toBe(true);
  });
});

describe("sending edits", () => {
  it.each([
    ["crate", "set_timeline", { crateId: 7 }],
    ["saved", "set_saved_set_clips", { id: 7 }],
  ] as const)("shows a refused %s edit's text and reloads", async (kind, cmd, key) => {
    bridge.answer = (c) => (c === cmd ? Promise.reject("the timeline is full") : Promise.resolve(null));
    const toasts: [string, boolean | undefined][] = [];
    let reloads = 0;
    let api: ReturnType<typeof edits.useShownClips> | undefined;
    const owner = { kind, id: 7 };
    const reload = () => Promise.resolve(reloads++);
    const toast = (t: string, e?: boolean) => toasts.push([t, e]);
    const commit = (clips: TimelineClip[]) => edits.commit_clips(owner, clips, reload, toast);
    function Probe() {
      api = edits.useShownClips(clips3, commit);
      return null;
    }
    act(() => root.render(<Probe />));
    await act(async () => api!.change([{ trackId: 2, mixBars: null }]));
    expect(bridge.sent).toEqual([{ cmd, args: { ...key, clips: [{ trackId: 2, mixBars: null }] } }]);
    expect(toasts).toEqual([["the timeline is full", true]]);
    expect(reloads).toBe(1);
    expect(api!.clips).toBe(clips3);
  });

  it("names a saved set, reloads and toasts, or shows the refusal", async () => {
    const crate = { id: 1, name: "Friday · 2026-06-28", sourcePath: null, folderId: null, archived: false, sections: [], loose: [], timeline: clips3 };
    const sets = [{ id: 1, name: "Friday · 28 Oct", crateId: 1, createdAt: 0, clips: [] }];
    const toasts: [string, boolean | undefined][] = [];
    const toast = (t: string, e?: boolean) => toasts.push([t, e]);
    await edits.save_crate_as_set(crate, sets, () => Promise.resolve(), toast, new Date(2026, 9, 28, 12));
    expect(bridge.sent[0]).toEqual({ cmd: "save_set", args: { name: "Friday · 28 Oct 2", crateId: 1, clips: clips3 } });
    bridge.answer = () => Promise.reject("nothing to save");
    await edits.save_crate_as_set(crate, [], () => Promise.resolve(), toast, new Date(2026, 9, 28, 12));
    expect(toasts).toEqual([["Saved as Friday · 28 Oct 2", undefined], ["nothing to save", true]]);
  });
});
