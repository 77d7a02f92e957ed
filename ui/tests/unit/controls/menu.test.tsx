import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ContextMenu, menu_place, type MenuItem } from "../../../src/controls";
import { click, key, mount, press, q, qa } from "./mount";

describe("menu_place", () => {
  it.each([
    // x, y, width, height, window width, window height -> left, top
    { at: [100, 100, 200, 300, 1280, 800], place: { left: 100, top: 100 } },
    { at: [1200, 100, 200, 300, 1280, 800], place: { left: 1072, top: 100 } },
    { at: [100, 700, 200, 300, 1280, 800], place: { left: 100, top: 492 } },
    { at: [1279, 799, 200, 300, 1280, 800], place: { left: 1072, top: 492 } },
    // Taller or wider than the window: from the margin on, never above or left of it.
    { at: [50, 400, 200, 664, 1280, 680], place: { left: 50, top: 8 } },
    { at: [300, 10, 900, 100, 600, 800], place: { left: 8, top: 10 } },
    { at: [2, 3, 100, 100, 1280, 800], place: { left: 8, top: 8 } },
  ])("$at goes to $place", ({ at, place }) => {
    const [x, y, w, h, ww, wh] = at as [number, number, number, number, number, number];
    expect(menu_place(x, y, w, h, ww, wh)).toEqual(place);
  });
});

const runs: string[] = [];
const items = (): MenuItem[] => [
  { head: "CRATE" },
  { label: "Rename", icon: "rename", run: () => runs.push("rename") },
  { label: "Archive", run: () => runs.push("archive") },
  { head: "" },
  {
    label: "Delete",
    icon: "trash",
    danger: "Click again to delete",
    run: () => runs.push("delete"),
  },
  { label: "Clear", danger: "Click again to clear", run: () => runs.push("clear") },
  { label: "In crate", on: true, led: "#ff0000", run: () => runs.push("member") },
];

function menu(list = items()) {
  runs.length = 0;
  const onClose = vi.fn();
  const view = mount(<ContextMenu x={20} y={30} items={list} onClose={onClose} />);
  const button = (label: string) => qa("[role=menuitem]").find((b) => b.textContent === label)!;
  return { onClose, view, button };
}

describe("ContextMenu", () => {
  afterEach(() => vi.restoreAllMocks());

  it("draws headings, a separator, an icon column and lit LEDs, and focuses the first action", () => {
    const { button } = menu();
    expect(q(".menu-head").textContent).toBe("CRATE");
    expect(qa("[role=separator]")).toHaveLength(1);
    expect(qa(".menu-icon")).toHaveLength(5);
    expect(q(".menu").classList.contains("with-icons")).toBe(true);
    expect(document.activeElement).toBe(button("Rename"));
    expect(button("In crate").querySelector(".led.on")).not.toBeNull();
  });

  it("draws no icon column when no action has an icon", () => {
    menu([{ label: "A", run: () => {} }]);
    expect(qa(".menu-icon")).toHaveLength(0);
  });

  it("keeps its clicks and presses from the components around its opener", () => {
    const around = vi.fn();
    mount(
      <div onClick={around} onMouseDown={around} onContextMenu={around}>
        <ContextMenu x={0} y={0} items={[{ label: "Go", run: () => {} }]} onClose={() => {}} />
      </div>,
    );
    press(q("[role=menuitem]"));
    click(q("[role=menuitem]"));
    act(() => void q(".menu").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
    expect(around).not.toHaveBeenCalled();
  });

  it("closes, then runs a plain action", () => {
    const order: string[] = [];
    const onClose = vi.fn(() => order.push("close"));
    mount(
      <ContextMenu
        x={0}
        y={0}
        items={[{ label: "Go", run: () => order.push("run") }]}
        onClose={onClose}
      />,
    );
    click(q("[role=menuitem]"));
    expect(order).toEqual(["close", "run"]);
  });

  it("arms a danger item on the first click, one at a time, and runs it on the second", () => {
    const { button, onClose } = menu();
    click(button("Delete"));
    expect(runs).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    expect(button("Click again to delete")).toBeDefined();
    click(button("Clear"));
    expect(button("Delete")).toBeDefined();
    expect(qa(".menu-item.armed").map((b) => b.textContent)).toEqual(["Click again to clear"]);
    click(button("Delete"));
    click(button("Click again to delete"));
    expect(runs).toEqual(["delete"]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("opens again unarmed", () => {
    const { button, view } = menu();
    click(button("Delete"));
    view.unmount();
    const again = menu();
    expect(again.button("Delete")).toBeDefined();
    expect(qa(".menu-item.armed")).toHaveLength(0);
  });

  it.each([
    ["a press outside", () => press(document.body)],
    ["Escape", () => key(window, "Escape")],
    ["the window losing focus", () => act(() => void window.dispatchEvent(new Event("blur")))],
  ])("closes on %s", (_, act_out) => {
    const { onClose } = menu();
    act_out();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("does not close on a press inside, drawn at the end of the document", () => {
    const { onClose } = menu();
    press(q(".menu-head"));
    expect(onClose).not.toHaveBeenCalled();
    // No contained or transformed box around the opener can clip it or move it.
    expect(q(".menu").parentElement).toBe(document.body);
  });

  it("keeps its Escape from the page's shortcuts", () => {
    const seen = vi.fn();
    document.body.addEventListener("keydown", seen);
    menu();
    key(document.activeElement!, "Escape");
    document.body.removeEventListener("keydown", seen);
    expect(seen).not.toHaveBeenCalled();
  });

  it("moves inside the window once measured", () => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      width: 200,
      height: 300,
    } as DOMRect);
    const { innerWidth, innerHeight } = window;
    mount(
      <ContextMenu x={innerWidth - 10} y={innerHeight - 10} items={items()} onClose={() => {}} />,
    );
    const style = q(".menu").style;
    expect(style.left).toBe(`${innerWidth - 208}px`);
    expect(style.top).toBe(`${innerHeight - 308}px`);
    expect(style.visibility).toBe("");
  });

  it("shows a label as text", () => {
    const label = "<b>x</b> &amp;";
    const { button } = menu([{ label, run: () => {} }]);
    expect(button(label).querySelector("b")).toBeNull();
  });
});
