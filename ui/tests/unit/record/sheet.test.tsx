import { StrictMode, act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_backend } from "../../../src/bridge/connection";
import type { InputDevice } from "../../../src/bridge/records";
import { shown_toast } from "../../../src/controls/toast";
import { PREFS_KEY, type Prefs } from "../../../src/prefs/prefs";
import { PreviewBackend } from "../../../src/preview/backend";
import { INPUTS, TAKE_MS } from "../../../src/preview/recording";
import { OutputPicker, RecordKey, RecordSheet } from "../../../src/record";
import { PageController, PageProvider, initial_state } from "../../../src/shell";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The preview's back end, keeping what is sent, refusing what a test names and holding back the
// answers of the commands given a gate.
class Backend extends PreviewBackend {
  sent: Array<[string, Record<string, unknown>]> = [];
  refuse = new Map<string, string>();
  gates = new Map<string, Promise<void>>();
  override async invoke(cmd: string, args: Record<string, unknown>) {
    this.sent.push([cmd, JSON.parse(JSON.stringify(args)) as Record<string, unknown>]);
    await this.gates.get(cmd);
    const text = this.refuse.get(cmd);
    return text === undefined ? super.invoke(cmd, args) : Promise.reject(text);
  }
}

let backend: Backend;
let page: PageController;
let host: HTMLDivElement;
let root: Root;
let stop: () => void;
const added: InputDevice[] = [];

const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const $ = <T extends Element = HTMLElement>(sel: string) => document.body.querySelector<T>(sel);
const $$ = <T extends Element = HTMLElement>(sel: string) => [...document.body.querySelectorAll<T>(sel)];
const text = () => document.body.textContent ?? "";
const named = (name: string) =>
  $$<HTMLButtonElement>("button").find((b) => b.getAttribute("aria-label") === name || b.textContent?.trim() === name) ?? null;
const click = async (el: Element | null) => {
  expect(el).not.toBeNull();
  await act(async () => (el as HTMLElement).click());
  await wait(0);
};
const sent = (cmd: string) => backend.sent.filter(([c]) => c === cmd).map(([, a]) => a);
const sheet = () => $("[role=dialog][aria-label=Record]");
const lit = (meter: Element | null | undefined) => meter?.querySelectorAll(".mled:not(.off)").length;
const side = (label: string) => $$(".rec-side").find((m) => m.querySelector(".meter-label")?.textContent === label);
const pair_key = (label: string) => $$<HTMLButtonElement>(".rec-pair").find((b) => b.textContent === label) ?? null;
const emit_levels = (levels: number[]) => act(() => backend.model.hub.emit("rec-levels", levels));
const stored = () => JSON.parse(localStorage.getItem(PREFS_KEY) ?? "{}") as Prefs;

async function show(prefs: Prefs = { autoNext: true }, inputs: InputDevice[] = [], strict = false) {
  INPUTS.push(...inputs);
  added.push(...inputs);
  backend = new Backend();
  install_backend(backend);
  page = new PageController({}, initial_state(prefs));
  stop = page.start();
  const controls: ReactNode = (
    <PageProvider controller={page}>
      <OutputPicker />
      <RecordKey />
      <RecordSheet />
    </PageProvider>
  );
  await act(async () => root.render(strict ? <StrictMode>{controls}</StrictMode> : controls));
  await wait(0);
}

async function open_sheet() {
  await act(async () => page.open_sheet("record"));
  await wait(0);
}

// Opens the input picker and chooses the option starting with `name`.
async function choose_input(name: string) {
  await click(named("Input"));
  const option = $$("[role=option]").find((o) => o.textContent?.startsWith(`${name} · `));
  await click(option ?? null);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 5, 28, 21, 4, 30));
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(async () => {
  await act(async () => root.unmount());
  stop();
  host.remove();
  for (const input of added.splice(0)) INPUTS.splice(INPUTS.indexOf(input), 1);
  vi.useRealTimers();
});

describe("the record sheet", () => {
  it("lists the inputs, opens the mixer and shows its six pairs", async () => {
    await show();
    await open_sheet();
    expect(sheet()?.getAttribute("style")).toContain("width: 560px");
    expect(backend.sent.map(([c]) => c).filter((c) => c.startsWith("record_"))).toEqual(["record_inputs", "record_open"]);
    expect(sent("record_open")).toEqual([{ name: "XONE 96 USB 1" }]);
    expect(named("Input")?.textContent).toContain("XONE 96 USB 1");
    expect($$(".rec-pair").map((b) => b.textContent)).toEqual(["1–2", "3–4", "5–6", "7–8", "9–10", "11–12"]);
    expect(pair_key("1–2")?.getAttribute("aria-pressed")).toBe("true");
    expect(text()).toContain("44.1 kHz · 24-bit");
    expect(text()).toContain("0:00:00");
    expect(named("Start recording")?.disabled).toBe(false);
  });

  it("reloads the inputs on opening the picker, offers them with channels and kHz, and opens the one chosen", async () => {
    await show();
    await open_sheet();
    await click(named("Input"));
    expect(sent("record_inputs")).toHaveLength(2);
    expect($$("[role=option]").map((o) => o.textContent)).toEqual([
      "MacBook Pro Microphone · 1 ch · 48 kHz",
      "XONE 96 USB 1 · 12 ch · 44.1 kHz",
    ]);
    await click($$("[role=option]")[0]!);
    expect(sent("record_open").at(-1)).toEqual({ name: "MacBook Pro Microphone" });
    expect(stored()).toMatchObject({ recInput: "MacBook Pro Microphone", recPair: 0 });
    // Mono: no pair keys, and its one channel on both sides.
    expect(text()).not.toContain("CHANNELS");
    expect($$(".rec-pair")).toHaveLength(0);
    emit_levels([0.5]);
    expect([lit(side("L")), lit(side("R"))]).toEqual([8, 8]);
    expect(text()).toContain("48 kHz · 24-bit");
  });

  it("opens a remembered input that is still listed", async () => {
    await show({ autoNext: true, recInput: "MacBook Pro Microphone" });
    await open_sheet();
    expect(sent("record_open")).toEqual([{ name: "MacBook Pro Microphone" }]);
  });

  it("meters the pair chosen on L and R and each pair on its key, counting missing channels as 0", async () => {
    await show();
    await open_sheet();
    await click(pair_key("3–4"));
    expect(stored()).toMatchObject({ recInput: "XONE 96 USB 1", recPair: 1 });
    expect(pair_key("3–4")?.getAttribute("aria-pressed")).toBe("true");
    expect(pair_key("1–2")?.getAttribute("aria-pressed")).toBe("false");
    const levels = Array<number>(12).fill(0);
    levels[2] = 1;
    levels[3] = 0.25;
    emit_levels(levels);
    expect([lit(side("L")), lit(side("R"))]).toEqual([16, 4]);
    expect(["1–2", "3–4"].map((k) => lit(pair_key(k)))).toEqual([0, 8]);
    // The last LED clips and the two below it are hot.
    expect([...side("L")!.querySelectorAll(".mled")].slice(12).map((l) => l.className)).toEqual([
      "mled on",
      "mled hot",
      "mled hot",
      "mled clip",
    ]);
    // An event of fewer channels than the meters follow.
    emit_levels([0.9, 0.9]);
    expect([lit(side("L")), lit(side("R")), lit(pair_key("1–2")), lit(pair_key("3–4"))]).toEqual([0, 0, 7, 0]);
  });

  it.each([
    ["Escape", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }))],
    ["ESC", () => named("ESC")!.click()],
    ["a press outside", () => $(".scrim")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))],
  ])("closes on %s and closes the input", async (_, close) => {
    await show();
    await open_sheet();
    await act(async () => close());
    await wait(0);
    expect(sheet()).toBeNull();
    expect(sent("record_close")).toHaveLength(1);
    expect(page.recorder.get()?.input).toBeNull();
    expect(backend.model.hub.count("rec-levels")).toBe(0);
  });

  it("opens nothing when closed before the inputs arrive", async () => {
    await show();
    let answer = () => {};
    backend.gates.set("record_inputs", new Promise<void>((r) => (answer = r)));
    await open_sheet();
    await act(async () => page.close_sheet("record"));
    await act(async () => answer());
    await wait(0);
    expect(sent("record_open")).toEqual([]);
    expect(sent("record_close")).toHaveLength(1);
    expect(backend.model.recorder.input).toBeNull();
  });

  it("opens one input, and sends the saved output once, when effects run twice", async () => {
    await show({ autoNext: true, output: "External Headphones" }, [], true);
    await open_sheet();
    expect(sent("record_open")).toEqual([{ name: "XONE 96 USB 1" }]);
    expect(backend.model.recorder.input).toBe("XONE 96 USB 1");
    expect(sent("set_audio_output")).toEqual([{ name: "External Headphones" }]);
  });

  it("starts a take with its name and pair, counts it on the key, and keeps it through closing", async () => {
    await show();
    await open_sheet();
    await click(pair_key("5–6"));
    await click(named("Start recording"));
    expect(sent("record_start")).toEqual([{ name: "Set 2026-06-28 21.04", pair: 2 }]);
    expect(named("Recording")).not.toBeNull();
    expect(named("Stop recording")).not.toBeNull();
    // Neither the input nor the pair can change under a running take.
    expect(named("Input")?.disabled).toBe(true);
    expect($$<HTMLButtonElement>(".rec-pair").every((b) => b.disabled)).toBe(true);
    await wait(7000);
    expect(named("Recording")?.textContent).toBe("0:00:07");
    expect($(".rec-file")?.textContent).toBe("SET 2026-06-28 21.04.WAV");
    expect($(".rec-size")?.textContent).toMatch(/^\d+ MB$/);

    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await wait(0);
    expect(sheet()).toBeNull();
    expect(sent("record_close")).toHaveLength(1);
    await wait(2000);
    expect(named("Recording")?.textContent).toBe("0:00:09");

    // Opened again during the take: no input is opened over it, and Stop ends it.
    await open_sheet();
    expect(sent("record_open")).toHaveLength(1);
    await click(named("Stop recording"));
    expect(sent("record_stop")).toHaveLength(1);
    expect(named("Record")?.textContent).toBe("Record");
    await click(named("SHOW IN FILES"));
    expect(sent("reveal")).toEqual([{ path: backend.model.recorder.take!.path }]);
  });

  it("shows CLIP once frames clipped, and the frames the disk lost", async () => {
    await show();
    await open_sheet();
    await click(named("Start recording"));
    await wait(TAKE_MS);
    expect(side("L")?.querySelector(".meter-readout")?.textContent).toBe("");
    backend.model.recorder.take!.clipped = 1;
    backend.model.recorder.take!.dropped = 88_200;
    await wait(TAKE_MS);
    expect(side("L")?.querySelector(".meter-readout")?.textContent).toBe("CLIP");
    expect(text()).toContain("The disk fell behind: 2000 ms lost");
  });

  it("keeps the 3–4 key of a 3-channel input and shows the recorder's refusal until a status clears it", async () => {
    await show({ autoNext: true }, [{ name: "Mixer Three", channels: 3, rate: 48000 }]);
    await open_sheet();
    await choose_input("Mixer Three");
    expect($$(".rec-pair").map((b) => b.textContent)).toEqual(["1–2", "3–4"]);
    await click(pair_key("3–4"));
    await click(named("Start recording"));
    expect(sent("record_start").at(-1)).toMatchObject({ pair: 1 });
    expect($("[role=alert]")?.textContent).toBe("Mixer Three has no channels 3–4");
    await wait(5000);
    expect($("[role=alert]")?.textContent).toBe("Mixer Three has no channels 3–4");
    await click(pair_key("1–2"));
    await click(named("Start recording"));
    expect($("[role=alert]")).toBeNull();
    expect(named("Recording")).not.toBeNull();
  });

  it.each([
    ["a stereo input", 2, 5, 0],
    ["a four-channel input", 4, 5, 0],
    ["a four-channel input, its second pair", 4, 1, 1],
    ["a twelve-channel input", 12, 5, 5],
  ])("starts a remembered pair only while %s has it", async (_, channels, remembered, pair) => {
    const input = { name: `Mixer ${channels}`, channels, rate: 48000 };
    await show({ autoNext: true, recInput: input.name, recPair: remembered }, [input]);
    await open_sheet();
    expect(sent("record_open")).toEqual([{ name: input.name }]);
    if (channels > 2) expect(pair_key(`${2 * pair + 1}–${2 * pair + 2}`)?.getAttribute("aria-pressed")).toBe("true");
    await click(named("Start recording"));
    expect(sent("record_start")).toEqual([{ name: "Set 2026-06-28 21.04", pair }]);
    expect($("[role=alert]")).toBeNull();
  });

  it("shows a refused start in an error toast", async () => {
    await show();
    await open_sheet();
    backend.refuse.set("record_start", "environment variable not found");
    await click(named("Start recording"));
    expect(shown_toast()).toMatchObject({ text: "environment variable not found", error: true });
    expect(named("Start recording")).not.toBeNull();
  });

  it("shows a device name holding markup as its characters", async () => {
    await show({ autoNext: true, recInput: "<b>DJM</b> & <i>co</i>" }, [{ name: "<b>DJM</b> & <i>co</i>", channels: 2, rate: 96000 }]);
    await open_sheet();
    expect(named("Input")?.textContent).toContain("<b>DJM</b> & <i>co</i>");
    expect($("[role=dialog] b, [role=dialog] i")).toBeNull();
    await click(named("Input"));
    expect($$("[role=option]").map((o) => o.textContent)).toContain("<b>DJM</b> & <i>co</i> · 2 ch · 96 kHz");
  });

  it("keeps Start disabled while no input is open", async () => {
    await show();
    backend.refuse.set("record_open", "no audio input");
    await open_sheet();
    expect(named("Input")?.textContent).toContain("…");
    expect(named("Start recording")?.disabled).toBe(true);
    expect(shown_toast()).toMatchObject({ text: "no audio input", error: true });
  });
});

describe("the output picker", () => {
  const output_button = () => named("Audio output");

  it("fills its options at first show and again on each opening, and shows the output in use", async () => {
    await show();
    expect(sent("audio_outputs")).toHaveLength(1);
    expect(sent("set_audio_output")).toHaveLength(0);
    expect(output_button()?.textContent).toContain("MacBook Pro Speakers");
    await click(output_button());
    expect(sent("audio_outputs")).toHaveLength(2);
    expect($$("[role=option]").map((o) => o.textContent)).toEqual([
      "System default",
      "MacBook Pro Speakers",
      "XONE 96 USB 1",
      "External Headphones",
    ]);
    await click(output_button());
    await click(output_button());
    expect(sent("audio_outputs")).toHaveLength(3);
  });

  it("sends the saved output once at first show", async () => {
    await show({ autoNext: true, output: "External Headphones" });
    await click(output_button());
    await click(output_button());
    await act(async () => page.set_prefs({ autoNext: false }));
    expect(sent("set_audio_output")).toEqual([{ name: "External Headphones" }]);
    expect(output_button()?.textContent).toContain("External Headphones");
  });

  it("stores a chosen device, and sends null and forgets it for System default", async () => {
    await show();
    await click(output_button());
    await click($$("[role=option]").find((o) => o.textContent === "XONE 96 USB 1") ?? null);
    expect(stored().output).toBe("XONE 96 USB 1");
    await click(output_button());
    await click($$("[role=option]").find((o) => o.textContent === "System default") ?? null);
    expect(sent("set_audio_output")).toEqual([{ name: "XONE 96 USB 1" }, { name: null }]);
    expect("output" in stored()).toBe(false);
  });

  it.each([
    // level, lit, last three LEDs
    [0, 0, ["off", "off", "off"]],
    [0.04, 0, ["off", "off", "off"]],
    [0.05, 1, ["off", "off", "off"]],
    [0.26, 3, ["off", "off", "off"]],
    [0.84, 8, ["hot", "off", "off"]],
    [0.9, 9, ["hot", "hot", "off"]],
    [1, 10, ["hot", "hot", "clip"]],
    [3, 10, ["hot", "hot", "clip"]],
  ])("lights round(%s × 10) = %i LEDs", async (level, want, top) => {
    await show();
    await act(async () => backend.model.hub.emit("level", level));
    const leds = $$(".out-meter .mled");
    expect(leds).toHaveLength(10);
    expect(lit($(".out-meter"))).toBe(want);
    expect(leds.slice(7).map((l) => l.className.replace("mled ", ""))).toEqual(top);
  });
});
