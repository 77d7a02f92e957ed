import { describe, expect, it, vi } from "vitest";
import { Picker, type PickerGroup } from "../../../src/controls";
import { click, hover, key, mount, press, q, qa } from "./mount";

// "All", then a two-column group of five and a one-column group whose second option is disabled.
const GROUPS: PickerGroup[] = [
  {
    label: "STYLE",
    columns: 2,
    options: ["c1", "c2", "c3", "c4", "c5"].map((value) => ({ value })),
  },
  { label: "MOOD", options: [{ value: "s1" }, { value: "s2", disabled: true }] },
];

function picker(props: Partial<Parameters<typeof Picker>[0]> = {}) {
  const onChange = vi.fn();
  const onOpen = vi.fn();
  const onClose = vi.fn();
  const view = mount(
    <Picker
      label="Style"
      value=""
      groups={GROUPS}
      onChange={onChange}
      onOpen={onOpen}
      onClose={onClose}
      {...props}
    />,
  );
  return { onChange, onOpen, onClose, view, button: q<HTMLButtonElement>("button.picker-button") };
}

const list = () => document.querySelector("[role=listbox]");
const active = () => q(".picker-option.active").textContent;

describe("Picker keys", () => {
  it.each([
    { from: "", keys: ["ArrowDown"], active: "All" },
    { from: "", keys: ["Enter"], active: "All" },
    { from: "", keys: [" "], active: "All" },
    { from: "", keys: ["ArrowUp", "ArrowUp"], active: "All" },
    { from: "", keys: ["ArrowDown", "ArrowDown", "ArrowDown"], active: "c3" },
    { from: "c1", keys: ["ArrowDown", "ArrowDown"], active: "c3" },
    { from: "c1", keys: ["ArrowDown", "ArrowRight"], active: "c2" },
    { from: "c2", keys: ["ArrowDown", "ArrowLeft"], active: "c1" },
    { from: "c4", keys: ["ArrowDown", "ArrowUp"], active: "c2" },
    { from: "s1", keys: ["ArrowDown", "ArrowRight"], active: "s1" },
    { from: "s1", keys: ["ArrowDown", "ArrowLeft"], active: "s1" },
    { from: "s1", keys: ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown"], active: "s2" },
    { from: "c5", keys: ["ArrowDown", "ArrowDown"], active: "s2" },
  ])("from $from, $keys leaves $active active", ({ from, keys, active: expected }) => {
    const { button, onChange, onOpen } = picker({ value: from });
    for (const k of keys) key(button, k);
    expect(list()).not.toBeNull();
    expect(active()).toBe(expected);
    expect(button.getAttribute("aria-activedescendant")).toBe(q(".picker-option.active").id);
    expect(onChange).not.toHaveBeenCalled();
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it.each([
    { from: "c1", keys: ["ArrowDown", "ArrowRight", "Enter"], chosen: ["c2"], open: false },
    { from: "c1", keys: ["ArrowDown", " "], chosen: ["c1"], open: false },
    { from: "s1", keys: ["ArrowDown", "ArrowDown", "Enter"], chosen: [], open: true },
    { from: "c1", keys: ["ArrowDown", "Escape"], chosen: [], open: false },
    { from: "c1", keys: ["ArrowDown", "Tab"], chosen: [], open: false },
    { from: "c3", keys: ["ArrowDown", "ArrowDown", "Escape", "ArrowDown"], chosen: [], open: true },
  ])("from $from, $keys chooses $chosen", ({ from, keys, chosen, open }) => {
    const { button, onChange, onClose } = picker({ value: from });
    for (const k of keys) key(button, k);
    expect(onChange.mock.calls.map((c) => c[0])).toEqual(chosen);
    expect(list() !== null).toBe(open);
    expect(button.getAttribute("aria-expanded")).toBe(String(open));
    if (!open) expect(onClose).toHaveBeenCalled();
  });

  it("keeps the page's shortcuts from seeing the keys it uses", () => {
    const seen = vi.fn();
    window.addEventListener("keydown", seen);
    const { button } = picker();
    key(button, "ArrowDown");
    key(button, "ArrowDown");
    key(button, "Escape");
    window.removeEventListener("keydown", seen);
    expect(seen).not.toHaveBeenCalled();
  });
});

describe("Picker mouse and modes", () => {
  it("toggles on the button, closes on a press outside, and hovering makes an option active", () => {
    const { button, onClose } = picker({ value: "c1" });
    click(button);
    expect(active()).toBe("c1");
    hover(qa("[role=option]")[4]!);
    expect(active()).toBe("c4");
    // The list is drawn at the end of the document, yet a press on it is no press outside.
    expect(list()?.parentElement).toBe(document.body);
    press(qa("[role=option]")[4]!);
    expect(list()).not.toBeNull();
    press(document.body);
    expect(list()).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
    click(button);
    click(button);
    expect(list()).toBeNull();
  });

  it("in multi-select stays open on a value and closes on All", () => {
    const { button, onChange } = picker({ selected: ["c1", "c3"] });
    click(button);
    expect(list()?.getAttribute("aria-multiselectable")).toBe("true");
    expect(qa("[role=option][aria-selected=true]").map((o) => o.textContent)).toEqual(["c1", "c3"]);
    expect(active()).toBe("c1");
    click(qa("[role=option]")[2]!);
    expect(list()).not.toBeNull();
    click(qa("[role=option]")[0]!);
    expect(list()).toBeNull();
    expect(onChange.mock.calls.map((c) => c[0])).toEqual(["c2", ""]);
  });

  it("a click on a disabled option chooses nothing", () => {
    const { button, onChange } = picker();
    click(button);
    click(qa("[role=option]")[7]!);
    expect(onChange).not.toHaveBeenCalled();
    expect(list()).not.toBeNull();
  });

  it("opens at once with startOpen, the focus on its button", () => {
    const { button, onOpen } = picker({ startOpen: true });
    expect(list()).not.toBeNull();
    expect(document.activeElement).toBe(button);
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["no options", [] as PickerGroup[]],
    ["only disabled options", [{ options: [{ value: "x", disabled: true }] }]],
  ])("with %s opens and chooses nothing", (_, groups) => {
    const { button, onChange } = picker({ groups, noAll: true });
    key(button, "ArrowDown");
    for (const k of ["ArrowDown", "ArrowRight", "ArrowUp", "Enter"]) key(button, k);
    expect(list()).not.toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("Picker button and roles", () => {
  it.each([
    { props: { value: "" }, text: "All", doto: false },
    { props: { value: "", allLabel: "Any" }, text: "Any", doto: false },
    { props: { value: "c2", doto: true }, text: "c2", doto: true },
    { props: { value: "", doto: true }, text: "All", doto: false },
    { props: { value: "c2", display: "2 styles" }, text: "2 styles", doto: false },
    { props: { value: "gone" }, text: "gone", doto: false },
  ])("shows $text for $props", ({ props, text, doto }) => {
    picker(props);
    const shown = q(".picker-text");
    expect(shown.textContent).toBe(text);
    expect(shown.classList.contains("doto")).toBe(doto);
  });

  it("colours the button with the chosen option's colour once a value is set", () => {
    const groups: PickerGroup[] = [
      { options: [{ value: "h", label: "House", color: "rgb(1, 2, 3)", led: "#ff0000" }] },
    ];
    const view = picker({ groups, value: "h" });
    expect(q(".picker-text").textContent).toBe("House");
    expect(q(".picker-text").style.color).toBe("rgb(1, 2, 3)");
    view.view.rerender(
      <Picker label="Style" value="" groups={groups} onChange={() => {}} allLabel="All" />,
    );
    expect(q(".picker-text").style.color).toBe("");
  });

  it("leaves the all option out with noAll and names everything for assistive technology", () => {
    const { button } = picker({ noAll: true, value: "c3", icon: <i className="mine" /> });
    expect(button.getAttribute("aria-haspopup")).toBe("listbox");
    expect(button.getAttribute("aria-label")).toBe("Style");
    expect(button.querySelector(".mine")).not.toBeNull();
    expect(button.querySelector(".picker-label")).toBeNull();
    click(button);
    expect(list()?.getAttribute("aria-label")).toBe("Style");
    expect(list()?.hasAttribute("aria-multiselectable")).toBe(false);
    const options = qa("[role=option]");
    expect(options.map((o) => o.textContent)).toEqual(["c1", "c2", "c3", "c4", "c5", "s1", "s2"]);
    expect(options.map((o) => o.getAttribute("aria-selected"))).toEqual([
      "false",
      "false",
      "true",
      "false",
      "false",
      "false",
      "false",
    ]);
    expect(qa("[role=group]").map((g) => g.getAttribute("aria-label"))).toEqual(["STYLE", "MOOD"]);
  });

  it("shows an option's text as text", () => {
    const label = "<b>x</b> &amp;";
    const { button } = picker({ groups: [{ options: [{ value: "v", label }] }] });
    click(button);
    const option = qa("[role=option]")[1]!;
    expect(option.textContent).toBe(label);
    expect(option.querySelector("b")).toBeNull();
  });
});
