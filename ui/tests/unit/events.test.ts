import { afterEach, describe, expect, it } from "vitest";
import { FakeBridge, load_bridge } from "../support/fake-bridge";

type Events = Awaited<ReturnType<typeof load_bridge>>["events"];

const SUBSCRIPTIONS: Array<[keyof Events, string]> = [
  ["on_library", "library"],
  ["on_player", "player"],
  ["on_level", "level"],
  ["on_spectrum", "spectrum"],
  ["on_recorder", "recorder"],
  ["on_rec_levels", "rec-levels"],
  ["on_recordings", "recordings"],
  ["on_media", "media"],
];

function deferred() {
  let open!: () => void;
  const gate = new Promise<void>((resolve) => (open = resolve));
  return { gate, open };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  delete window.__TAVIK_IPC__;
});

describe("event subscriptions", () => {
  it.each(SUBSCRIPTIONS)("%s delivers the %s event until unsubscribed", async (op, event) => {
    const bridge = new FakeBridge();
    const { events } = await load_bridge(bridge);
    const got: unknown[] = [];
    const subscribe = events[op] as (h: (p: unknown) => void) => Promise<() => void>;
    const unlisten = await subscribe((p) => got.push(p));
    bridge.emit(event, { kind: "changed" });
    unlisten();
    unlisten();
    bridge.emit(event, { kind: "changed" });
    expect(got).toEqual([{ kind: "changed" }]);
    expect(bridge.unlistened).toEqual([event]);
  });

  it("subscribes to an export's progress and summary together", async () => {
    const bridge = new FakeBridge();
    const { events } = await load_bridge(bridge);
    const progress: unknown[] = [];
    const done: unknown[] = [];
    const unlisten = await events.on_export(
      (p) => progress.push(p),
      (d) => done.push(d),
    );
    bridge.emit("export-progress", { phase: "writing", done: 1, total: 2 });
    bridge.emit("export-done", { tracks: 2 });
    unlisten();
    expect(progress).toHaveLength(1);
    expect(done).toHaveLength(1);
    expect(bridge.unlistened.sort()).toEqual(["export-done", "export-progress"]);
  });

  it("undoes the export's first subscription when the second fails", async () => {
    const bridge = new FakeBridge();
    const listen = bridge.listen.bind(bridge);
    bridge.listen = (event, handler) =>
      event === "export-done" ? Promise.reject("bridge gone") : listen(event, handler);
    const { events } = await load_bridge(bridge);
    await expect(events.on_export(() => {}, () => {})).rejects.toBe("bridge gone");
    expect(bridge.listening("export-progress")).toBe(0);
  });

  it.each([
    ["before the subscription arrives", true],
    ["after it arrived", false],
  ])("a caller torn down %s ends it", async (_, early) => {
    const bridge = new FakeBridge();
    const { gate, open } = deferred();
    bridge.gate = gate;
    const { events } = await load_bridge(bridge);
    const got: unknown[] = [];
    const teardown = events.hold(events.on_player((p) => got.push(p)));
    if (early) teardown();
    open();
    await settle();
    if (!early) {
      expect(bridge.listening("player")).toBe(1);
      teardown();
    }
    bridge.emit("player", { playing: true });
    expect(got).toEqual([]);
    expect(bridge.listening("player")).toBe(0);
    expect(bridge.unlistened).toEqual(["player"]);
  });
});
