import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_backend } from "../../../src/bridge/connection";
import type { Cues, TrackInfo } from "../../../src/bridge/records";
import { CommentSaver } from "../../../src/inspector/comment";
import { Inspector, type InspectorActions, type InspectorProps } from "../../../src/inspector/Inspector";
import { PreviewBackend } from "../../../src/preview/backend";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The preview's catalogue, recording what is sent and refusing what a test names.
class Backend extends PreviewBackend {
  sent: Array<[string, Record<string, unknown>]> = [];
  refuse = new Map<string, string>();
  // A command whose answer waits until the test lets it go.
  held: { cmd: string; release: Promise<void> } | null = null;
  override async invoke(cmd: string, args: Record<string, unknown>) {
    if (cmd !== "similar_tracks") this.sent.push([cmd, args]);
    if (this.held?.cmd === cmd) await this.held.release;
    const text = this.refuse.get(cmd);
    return text === undefined ? super.invoke(cmd, args) : Promise.reject(text);
  }
}

let backend: Backend;
let host: HTMLDivElement;
let root: Root;
let calls: string[];
let errors: string[];
let props: InspectorProps;

const tracks = () => backend.model.tracks.map((t) => ({ ...t, tags: [...t.tags] }));
const byId = (id: number) => props.present.find((t) => t.id === id)!;

function actions(): InspectorActions {
  return {
    play: (t) => calls.push(`play ${t.id}`),
    press_cue: (t, slot, action) => calls.push(`cue ${t.id} ${slot} ${action}`),
    jump: (id) => calls.push(`jump ${id}`),
    set_browse: (tab) => calls.push(`browse ${tab}`),
    reload: async () => {
      calls.push("reload");
    },
    error: (text) => errors.push(text),
  };
}

async function show(change: Partial<InspectorProps> = {}) {
  props = { ...props, ...change };
  await act(async () => root.render(<Inspector {...props} />));
}

const $ = <T extends Element = HTMLElement>(sel: string) => host.querySelector<T>(sel)!;

beforeEach(async () => {
  backend = new Backend();
  install_backend(backend);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  calls = [];
  errors = [];
  const present = tracks();
  props = {
    track: present[0]!,
    present,
    cues: [12.5, null, null, null] as Cues,
    envelope: null,
    loaded: false,
    playing: false,
    customTags: ["vinyl-rip"],
    floor: 0.5,
    energy: new Map(),
    browse: "mix",
    actions: actions(),
    saver: new CommentSaver(async (id, text) => {
      backend.sent.push(["save", { id, text }]);
      return true;
    }),
  };
  await show();
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.useRealTimers();
});

function type_into(input: HTMLInputElement, text: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  set.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("the inspector", () => {
  it("is empty without a track", async () => {
    await show({ track: null });
    expect($("[aria-label='Selected track']").childElementCount).toBe(0);
  });

  it("saves a comment to the track it was typed for when another is selected at once", async () => {
    vi.useFakeTimers();
    await show();
    const field = $<HTMLInputElement>("#notes");
    expect(field.placeholder).toBe("+ COMMENT");
    expect(field.getAttribute("spellcheck")).toBe("false");
    await act(async () => type_into(field, "Keep for the warm-up"));
    await show({ track: byId(2) });
    expect($<HTMLInputElement>("#notes").value).toBe("");
    await act(async () => vi.advanceTimersByTimeAsync(700));
    expect(backend.sent).toEqual([["save", { id: 1, text: "Keep for the warm-up" }]]);
  });

  it("keeps the rating fader's keys from the page", async () => {
    const reached: string[] = [];
    const listener = (e: KeyboardEvent) => reached.push(e.key);
    window.addEventListener("keydown", listener);
    const fader = $("[role='slider']");
    expect(fader.getAttribute("aria-valuetext")).toBe("4 of 5"); // the demo's track 1
    for (const [key, code] of [["1", "Digit1"], ["ArrowRight", "ArrowRight"], ["x", "KeyX"]] as const) {
      await act(async () => {
        fader.dispatchEvent(new KeyboardEvent("keydown", { key, code, bubbles: true }));
      });
    }
    window.removeEventListener("keydown", listener);
    expect(reached).toEqual(["x"]);
    expect(backend.sent.filter(([c]) => c === "set_rating").map(([, a]) => a.rating)).toEqual([1, 2]);
  });

  it("clears the rating with 0", async () => {
    await act(async () => {
      $("[role='slider']").dispatchEvent(new KeyboardEvent("keydown", { key: "0", code: "Digit0", bubbles: true }));
    });
    expect(backend.sent).toEqual([["set_rating", { id: 1, rating: null }]]);
  });

  it.each<[string, MouseEventInit, string]>([
    ["a click", {}, "press"],
    ["a Shift-click", { shiftKey: true }, "move"],
    ["an ⌥-click", { altKey: true }, "delete"],
  ])("passes %s on a pad on as %s", async (_, init, action) => {
    await act(async () => {
      $("[aria-label='Jump to cue 1']").dispatchEvent(new MouseEvent("click", { bubbles: true, ...init }));
    });
    expect(calls).toEqual([`cue 1 1 ${action}`]);
    expect($("[aria-label='Set cue 2']").title).toBe("");
  });

  it("shows a toggled tag at once and the catalogue's state after a refusal", async () => {
    const dark = () => [...host.querySelectorAll("[aria-label='Tags'] button")].find((b) => b.textContent === "dark")!;
    backend.refuse.set("set_tag", "bad tag “dark”");
    let release = () => {};
    backend.held = { cmd: "set_tag", release: new Promise((done) => (release = done)) };
    await act(async () => (dark() as HTMLElement).click());
    expect(dark().getAttribute("aria-pressed")).toBe("true");
    await act(async () => release());
    expect(errors).toEqual(["bad tag “dark”"]);
    expect(dark().getAttribute("aria-pressed")).toBe("false");
  });

  it("stores a new tag in its normal form", async () => {
    await act(async () => $<HTMLButtonElement>("[aria-label='New tag']").click());
    const field = $<HTMLInputElement>("input[aria-label='New tag']");
    expect(field.placeholder).toBe("new tag");
    await act(async () => type_into(field, "Late Night"));
    await act(async () => {
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    expect(backend.sent).toEqual([["set_tag", { id: 1, tag: "late-night", on: true }]]);
  });

  it("reads a missing bit rate as missing", async () => {
    const t: TrackInfo = { ...byId(1), duration: 0 };
    await show({ track: t });
    const quality = [...host.querySelectorAll(".ins-meter")].find((m) => m.textContent?.startsWith("QUALITY"))!;
    expect(quality.textContent).toContain("–");
    expect(quality.getAttribute("title")).not.toContain("kbps");
  });
});
