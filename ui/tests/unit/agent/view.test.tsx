// The chat view's parts in happy-dom: the status panel, the thread's placeholder, tool cards and
// the composer.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { Composer } from "../../../src/agent/Composer";
import { StatusPanel } from "../../../src/agent/StatusPanel";
import { Thread, WINDOW } from "../../../src/agent/Thread";
import { ToolCard } from "../../../src/agent/ToolCard";
import type { ChatStatus } from "../../../src/agent/session";
import type { Message, ToolPart } from "../../../src/agent/thread";
import { click, key, mount, q, qa } from "../controls/mount";

const tool = (fields: Partial<ToolPart> = {}): ToolPart => ({
  type: "tool",
  id: "t1",
  title: "Read a file",
  kind: "read",
  status: "pending",
  output: "",
  ...fields,
});

describe("the status panel", () => {
  it.each<[ChatStatus, string | null, string, boolean]>([
    ["off", null, "STARTING CLAUDE…", false],
    ["starting", null, "STARTING CLAUDE…", false],
    ["exited", null, "CLAUDE STOPPED", true],
    ["error", "Node.js not found; install it or set LUMBRA_NODE", "COULDN'T START CLAUDE", true],
  ])("while %s", (status, error, title, restart) => {
    const onRestart = vi.fn();
    const { host } = mount(<StatusPanel status={status} error={error} onRestart={onRestart} />);
    expect(q(".chat-status-title", host).textContent).toBe(title);
    expect(host.querySelector(".chat-status-error")?.textContent ?? null).toBe(error);
    const key = qa("button", host).find((b) => b.textContent === "Restart");
    expect(key !== undefined).toBe(restart);
    if (key !== undefined) click(key);
    expect(onRestart).toHaveBeenCalledTimes(restart ? 1 : 0);
  });
});

describe("a tool card", () => {
  it.each<[string, string | null]>([
    ["pending", "var(--warn)"],
    ["in_progress", "var(--warn)"],
    ["completed", "var(--ok)"],
    ["failed", "#ff4b3a"],
    ["cancelled", null],
  ])("lights its LED for %s", (status, colour) => {
    const { host } = mount(<ToolCard part={tool({ status })} onAnswer={() => {}} />);
    const led = q(".led", host);
    expect(led.classList.contains("on")).toBe(colour !== null);
    expect(led.style.getPropertyValue("--led") || null).toBe(colour);
  });

  it("asks with one key per option and shows a rejection after", () => {
    const onAnswer = vi.fn();
    const options = [
      { optionId: "ok", name: "Allow", kind: "allow-once" },
      { optionId: "no", name: "Reject", kind: "reject-once" },
    ];
    const view = mount(<ToolCard part={tool({ title: "", approval: { options } })} onAnswer={onAnswer} />);
    expect(q(".chat-tool-title", view.host).textContent).toBe("Working");
    const keys = qa(".chat-tool-keys button", view.host);
    expect(keys.map((k) => [k.textContent, k.classList.contains("chat-allow")])).toEqual([
      ["Allow", true],
      ["Reject", false],
    ]);
    click(keys[1]!);
    expect(onAnswer).toHaveBeenCalledWith("t1", "no");
    view.rerender(<ToolCard part={tool({ approval: { options, chosen: "no" } })} onAnswer={onAnswer} />);
    expect(qa(".chat-tool-keys", view.host)).toHaveLength(0);
    expect(q(".chat-tool-rejected", view.host).textContent).toBe("Rejected");
    view.rerender(<ToolCard part={tool({ approval: { options, chosen: "ok" } })} onAnswer={onAnswer} />);
    expect(view.host.querySelector(".chat-tool-rejected")).toBeNull();
  });

  it("shows its output as plain text once opened", () => {
    const { host } = mount(<ToolCard part={tool({ output: "<b>bold</b>\n<img src=x>" })} onAnswer={() => {}} />);
    expect(host.querySelector("pre")).toBeNull();
    click(q(".chat-tool-line", host));
    const pre = q("pre", host);
    expect(pre.textContent).toBe("<b>bold</b>\n<img src=x>");
    expect(pre.children).toHaveLength(0);
  });
});

describe("the thread", () => {
  const user: Message = { id: "u1", role: "user", parts: [{ type: "text", text: "<i>hi</i> **there**" }] };
  const pending = (host: HTMLElement) => qa(".chat-pending", host).length;

  it.each<[string, Message[], boolean, number]>([
    ["running after the user's message", [user], true, 1],
    ["running with only a tool call", [user, { id: "a", role: "assistant", parts: [tool()] }], true, 1],
    ["running with text", [user, { id: "a", role: "assistant", parts: [{ type: "text", text: "Hm" }] }], true, 0],
    ["not running", [user], false, 0],
  ])("shows \"…\" %s: %d", (_, messages, running, count) => {
    const { host } = mount(<Thread messages={messages} running={running} onAnswer={() => {}} />);
    expect(pending(host)).toBe(count);
  });

  it("draws a long conversation from its end, and follows it there", () => {
    const many = (n: number): Message[] =>
      Array.from({ length: n }, (_, i) => ({ id: `m${i}`, role: i % 2 ? "assistant" : "user", parts: [{ type: "text", text: `text ${i}` }] }));
    const view = mount(<Thread messages={many(100)} running={false} onAnswer={() => {}} />);
    const drawn = () => qa(".chat-msg", view.host).map((m) => m.dataset.id);
    expect(drawn()).toEqual(many(100).slice(-WINDOW).map((m) => m.id));
    view.rerender(<Thread messages={many(103)} running={false} onAnswer={() => {}} />);
    expect(drawn()).toEqual(many(103).slice(-WINDOW).map((m) => m.id));
    view.rerender(<Thread messages={[]} running={false} onAnswer={() => {}} />);
    expect(drawn()).toEqual([]);
    view.rerender(<Thread messages={many(3)} running={false} onAnswer={() => {}} />);
    expect(drawn()).toEqual(["m0", "m1", "m2"]);
  });

  it("shows the user's text as typed", () => {
    const { host } = mount(<Thread messages={[user]} running={false} onAnswer={() => {}} />);
    const text = q(".chat-user-text", host);
    expect(text.textContent).toBe("<i>hi</i> **there**");
    expect(text.querySelector("i, strong")).toBeNull();
  });
});

describe("the composer", () => {
  it("sends on Enter, not on Shift+Enter or when blank, and stops while running", () => {
    const onSend = vi.fn();
    const onStop = vi.fn();
    const view = mount(<Composer ready running={false} onSend={onSend} onStop={onStop} />);
    const field = q<HTMLTextAreaElement>("textarea", view.host);
    expect(field.placeholder).toBe("Paste a tracklist or a link, or ask anything");
    expect(document.activeElement).toBe(field);
    key(field, "Enter");
    expect(onSend).not.toHaveBeenCalled();
    const type = (text: string) => {
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      act(() => {
        set.call(field, text);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    type("one");
    key(field, "Enter", { shiftKey: true });
    expect(onSend).not.toHaveBeenCalled();
    key(field, "Enter");
    expect(onSend).toHaveBeenCalledWith("one");
    expect(field.value).toBe("");
    expect(q("[aria-label=Send]", view.host)).toBeDefined();

    view.rerender(<Composer ready running onSend={onSend} onStop={onStop} />);
    click(q("[aria-label=Stop]", view.host));
    expect(onStop).toHaveBeenCalledTimes(1);

    view.rerender(<Composer ready={false} running={false} onSend={onSend} onStop={onStop} />);
    expect(field.disabled).toBe(true);
    expect(q<HTMLButtonElement>("[aria-label=Send]", view.host).disabled).toBe(true);
  });
});
