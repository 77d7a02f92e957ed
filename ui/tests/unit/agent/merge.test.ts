// How the agent's updates change the conversation, its options as the chat shows them, the
// permission kinds, the message ids and the links its text may carry.
import { describe, expect, it } from "vitest";
import { message_id } from "../../../src/agent/ids";
import { safe_url } from "../../../src/agent/links";
import { normalise_settings } from "../../../src/agent/settings";
import {
  apply_update,
  permission_kind,
  permission_options,
  type Message,
  type Thread,
} from "../../../src/agent/thread";

const user = (text: string, id = "u"): Message => ({ id, role: "user", parts: [{ type: "text", text }] });
const agent = (parts: Message["parts"], id = "a"): Message => ({ id, role: "assistant", parts });
const tool = (id: string, fields: Partial<Extract<Message["parts"][number], { type: "tool" }>> = {}) => ({
  type: "tool" as const,
  id,
  title: "",
  kind: "other",
  status: "pending",
  output: "",
  ...fields,
});
const chunk = (kind: string, text: string) => ({ sessionUpdate: kind, content: { type: "text", text } });

describe("session updates", () => {
  let n = 0;
  const ctx = (loading = false) => ({ loading, new_id: () => `new${++n}` });

  it.each<[string, Thread, unknown, Thread, boolean?]>([
    ["an agent chunk after the user starts a message", [user("hi")], chunk("agent_message_chunk", "Hel"), [user("hi"), agent([{ type: "text", text: "Hel" }], "new")]],
    ["an agent chunk continues the agent's text", [agent([{ type: "text", text: "Hel" }])], chunk("agent_message_chunk", "lo"), [agent([{ type: "text", text: "Hello" }])]],
    ["an agent chunk after a tool call adds a text part", [agent([tool("t1")])], chunk("agent_message_chunk", "Done"), [agent([tool("t1"), { type: "text", text: "Done" }])]],
    ["a user chunk while loading starts a user message", [agent([{ type: "text", text: "x" }])], chunk("user_message_chunk", "hi"), [agent([{ type: "text", text: "x" }]), user("hi", "new")], true],
    ["a user chunk while loading continues the user's message", [user("hel")], chunk("user_message_chunk", "lo"), [user("hello")], true],
    ["a user chunk outside loading is left out", [user("hi")], chunk("user_message_chunk", "again"), [user("hi")]],
    ["a tool call after the user starts a message", [user("hi")], { sessionUpdate: "tool_call", toolCallId: "t1" }, [user("hi"), agent([tool("t1")], "new")]],
    [
      "a tool call takes its fields",
      [agent([{ type: "text", text: "x" }])],
      { sessionUpdate: "tool_call", toolCallId: "t1", title: "Read", kind: "read", status: "in_progress" },
      [agent([{ type: "text", text: "x" }, tool("t1", { title: "Read", kind: "read", status: "in_progress" })])],
    ],
    [
      "a tool call for a known id updates it where it is",
      [agent([tool("t1", { title: "Old" })], "a1"), user("more"), agent([{ type: "text", text: "y" }], "a2")],
      { sessionUpdate: "tool_call", toolCallId: "t1", title: "New" },
      [agent([tool("t1", { title: "New" })], "a1"), user("more"), agent([{ type: "text", text: "y" }], "a2")],
    ],
    [
      "an update merges the given fields only",
      [agent([tool("t1", { title: "Read", kind: "read", output: "kept" })])],
      { sessionUpdate: "tool_call_update", toolCallId: "t1", status: "completed" },
      [agent([tool("t1", { title: "Read", kind: "read", output: "kept", status: "completed" })])],
    ],
    [
      "content gives the output: texts and diffs, joined by lines",
      [agent([tool("t1")])],
      {
        sessionUpdate: "tool_call_update",
        toolCallId: "t1",
        content: [
          { type: "content", content: { type: "text", text: "one" } },
          { type: "diff", path: "a.md", oldText: "x", newText: "two\nthree" },
          { type: "terminal", terminalId: "z" },
          { type: "content", content: { type: "image", data: "" } },
        ],
      },
      [agent([tool("t1", { output: "one\na.md\ntwo\nthree" })])],
    ],
    ["empty content empties the output", [agent([tool("t1", { output: "old" })])], { sessionUpdate: "tool_call_update", toolCallId: "t1", content: [] }, [agent([tool("t1")])]],
    ["an update of an unknown tool is left out", [agent([tool("t1")])], { sessionUpdate: "tool_call_update", toolCallId: "t9", status: "failed" }, [agent([tool("t1")])]],
    ["a plan is left out", [user("hi")], { sessionUpdate: "plan", entries: [] }, [user("hi")]],
  ])("%s", (_, before, update, after, loading = false) => {
    const got = apply_update(before, update, ctx(loading));
    expect(got.map((m) => ({ ...m, id: m.id.startsWith("new") ? "new" : m.id }))).toEqual(after);
  });

  it("keeps every message it did not touch", () => {
    const first = user("hi");
    const second = agent([{ type: "text", text: "a" }]);
    const got = apply_update([first, second], chunk("agent_message_chunk", "b"), ctx());
    expect(got[0]).toBe(first);
    expect(got[1]).not.toBe(second);
  });

  it("returns the same thread for updates that do not concern it", () => {
    const thread = [user("hi")];
    for (const update of [null, 5, {}, { sessionUpdate: "tool_call" }, chunk("other", "x")]) {
      expect(apply_update(thread, update, ctx())).toBe(thread);
    }
  });
});

describe("permission kinds", () => {
  it.each([
    ["allow_once", "allow-once"],
    ["allow_always", "allow-always"],
    ["reject_once", "reject-once"],
    ["reject_always", "reject-always"],
    ["something_else", "something_else"],
    [7, ""],
  ])("%s is shown as %j", (kind, shown) => {
    expect(permission_kind(kind)).toBe(shown);
  });

  it("takes the options that have an id, named by it when they have no name", () => {
    expect(
      permission_options([{ optionId: "a", name: "Allow", kind: "allow_once" }, { optionId: "b", kind: "reject_always" }, { name: "no id" }, null]),
    ).toEqual([
      { optionId: "a", name: "Allow", kind: "allow-once" },
      { optionId: "b", name: "b", kind: "reject-always" },
    ]);
    expect(permission_options("nope")).toEqual([]);
  });
});

describe("options as the chat shows them", () => {
  it.each<[string, unknown, unknown]>([
    [
      "a plain option",
      [{ id: "effort", name: "Effort", currentValue: "low", options: [{ value: "low", name: "Low", description: "Quick" }] }],
      [{ id: "effort", name: "Effort", currentValue: "low", options: [{ value: "low", name: "Low", description: "Quick" }] }],
    ],
    [
      "grouped values, flattened in order",
      [{ id: "model", name: "Model", currentValue: "b", options: [{ group: "g1", name: "One", options: [{ value: "a", name: "A" }] }, { group: "g2", options: [{ value: "b" }, { value: "c", name: "C" }] }] }],
      [{ id: "model", name: "Model", currentValue: "b", options: [{ value: "a", name: "A" }, { value: "b", name: "b" }, { value: "c", name: "C" }] }],
    ],
    [
      "a boolean value, with its two values implied",
      [{ id: "fast", name: "Fast", type: "boolean", currentValue: true }],
      [{ id: "fast", name: "Fast", currentValue: "on", options: [{ value: "on", name: "on" }, { value: "off", name: "off" }] }],
    ],
    ["a false switch", [{ id: "fast", currentValue: false }], [{ id: "fast", name: "fast", currentValue: "off", options: [{ value: "on", name: "on" }, { value: "off", name: "off" }] }]],
    ["entries without an id and values without a value", [{ name: "x" }, 5, { id: "m", currentValue: "a", options: [{ name: "no value" }, { value: "a" }] }], [{ id: "m", name: "m", currentValue: "a", options: [{ value: "a", name: "a" }] }]],
    ["no list", { id: "m" }, []],
  ])("%s", (_, config, shown) => {
    expect(normalise_settings(config)).toEqual(shown);
  });
});

describe("message ids", () => {
  it("are \"m\", the time and a running count, both in base 36", () => {
    const now = 1_782_000_000_000;
    const a = message_id(now);
    const b = message_id(now);
    const time = now.toString(36);
    expect(a.startsWith(`m${time}`)).toBe(true);
    const count = (id: string) => parseInt(id.slice(1 + time.length), 36);
    expect(count(b)).toBe(count(a) + 1);
    expect(a).not.toBe(b);
  });
});

describe("links in the agent's text", () => {
  it.each([
    ["https://example.org/a?b#c", "https://example.org/a?b#c"],
    ["http://example.org", "http://example.org"],
    ["mailto:dj@example.org", "mailto:dj@example.org"],
    ["HTTPS://EXAMPLE.ORG", "HTTPS://EXAMPLE.ORG"],
    ["javascript:alert(1)", ""],
    ["JaVaScRiPt:alert(1)", ""],
    [" javascript:alert(1)", ""],
    ["data:text/html,<script>alert(1)</script>", ""],
    ["lumbra://app/index.html", ""],
    ["file:///etc/passwd", ""],
    ["/relative/path", ""],
    ["#anchor", ""],
    ["//example.org/x", ""],
    ["", ""],
  ])("%j gives %j", (url, safe) => {
    expect(safe_url(url)).toBe(safe);
  });
});
