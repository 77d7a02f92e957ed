import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  COPIED_MS,
  CopyButton,
  ERROR_TOAST_MS,
  NameInput,
  TOAST_MS,
  Toast,
  show,
} from "../../../src/controls";
import { click, key, mount, q, settle } from "./mount";

describe("NameInput", () => {
  function field(initial = "Old name", placeholder?: string) {
    const onDone = vi.fn();
    mount(<NameInput initial={initial} placeholder={placeholder} onDone={onDone} />);
    const input = q<HTMLInputElement>("input");
    const type = (text: string) => {
      input.value = text;
    };
    const blur = () => act(() => input.blur());
    return { onDone, input, type, blur };
  }

  it("takes the focus with its text selected", () => {
    const { input } = field();
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, "Old name".length]);
  });

  it.each([
    { placeholder: undefined, label: "Name" },
    { placeholder: "", label: "Name" },
    { placeholder: "New crate", label: "New crate" },
  ])("is labelled $label for placeholder $placeholder", ({ placeholder, label }) => {
    expect(field("", placeholder).input.getAttribute("aria-label")).toBe(label);
  });

  it.each([
    { text: "  Peak time  ", end: "Enter", done: "Peak time" },
    { text: "  Peak time  ", end: "blur", done: "Peak time" },
    { text: "", end: "Enter", done: null },
    { text: "   ", end: "Enter", done: null },
    { text: "Peak", end: "Escape", done: null },
  ])("$text ended by $end gives $done, once", ({ text, end, done }) => {
    const { onDone, input, type, blur } = field();
    type(text);
    if (end === "blur") blur();
    else key(input, end);
    blur();
    key(input, "Enter");
    expect(onDone.mock.calls).toEqual([[done]]);
  });
});

describe("Toast", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const status = () => q("[role=status]");
  const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

  it.each([
    { error: false, ms: TOAST_MS, check: true },
    { error: true, ms: ERROR_TOAST_MS, check: false },
  ])("error $error stays $ms ms", ({ error, ms, check }) => {
    mount(<Toast />);
    act(() => show("Saved", error));
    expect(status().textContent).toBe("Saved");
    expect(status().querySelector(".toast")?.classList.contains("error")).toBe(error);
    expect(status().querySelector("[data-icon=check]") !== null).toBe(check);
    advance(ms - 1);
    expect(status().textContent).toBe("Saved");
    advance(1);
    expect(status().textContent).toBe("");
  });

  it("shows one toast at a time, the newest, and starts its time anew", () => {
    mount(<Toast />);
    act(() => show("first"));
    advance(2000);
    act(() => show("second"));
    expect(status().textContent).toBe("second");
    advance(2000);
    expect(status().textContent).toBe("second");
    advance(600);
    expect(status().textContent).toBe("");
  });

  it("shows its text as text", () => {
    mount(<Toast />);
    act(() => show("<b>x</b> &amp;"));
    expect(status().textContent).toBe("<b>x</b> &amp;");
    expect(status().querySelector("b")).toBeNull();
    advance(TOAST_MS);
  });
});

describe("CopyButton", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  function clipboard(write: (text: string) => Promise<void>) {
    const writes: string[] = [];
    vi.stubGlobal("navigator", {
      ...navigator,
      clipboard: { writeText: (t: string) => (writes.push(t), write(t)) },
    });
    return writes;
  }

  it("shows Copied with a check for its time once the text is written", async () => {
    const writes = clipboard(() => Promise.resolve());
    mount(<CopyButton text="1. A - B" label="Copy tracklist" />);
    click(q("button"));
    await settle();
    expect(writes).toEqual(["1. A - B"]);
    expect(q("button").textContent).toBe("Copied");
    expect(q("button [data-icon=check]")).toBeDefined();
    act(() => void vi.advanceTimersByTime(COPIED_MS - 1));
    expect(q("button").textContent).toBe("Copied");
    act(() => void vi.advanceTimersByTime(1));
    expect(q("button").textContent).toBe("Copy tracklist");
  });

  it.each([
    ["refused, with no copy command to fall back on", false],
    ["refused, and the copy command refuses too", true],
  ])("shows no Copied when the write is %s", async (_, has_command) => {
    clipboard(() => Promise.reject(new Error("NotAllowedError")));
    const command = vi.fn(() => false);
    if (has_command) document.execCommand = command;
    else (document as { execCommand?: unknown }).execCommand = undefined;
    mount(<CopyButton text="x" />);
    click(q("button"));
    await settle();
    await settle();
    expect(q("button").textContent).toBe("Copy");
    expect(command.mock.calls).toEqual(has_command ? [["copy"]] : []);
  });

  it("falls back to the copy command where the clipboard is refused", async () => {
    clipboard(() => Promise.reject(new Error("NotAllowedError")));
    document.execCommand = vi.fn(() => true);
    mount(<CopyButton text="x" />);
    click(q("button"));
    await settle();
    await settle();
    expect(q("button").textContent).toBe("Copied");
  });
});
