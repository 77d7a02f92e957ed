// The protocol client over a stand-in bridge: what it sends, how answers reach their requests,
// and what closing does.
import { describe, expect, it } from "vitest";
import { AgentClient } from "../../../src/agent/client";
import { install_backend } from "../../../src/bridge/connection";
import { FakeBridge } from "../../support/fake-bridge";

function setup() {
  const bridge = new FakeBridge();
  bridge.answer = (cmd) => Promise.resolve(cmd === "agent_start" ? "/music" : null);
  install_backend(bridge);
  const updates: unknown[] = [];
  let exits = 0;
  const client = new AgentClient({
    update: (p) => updates.push(p),
    permission: () => new Promise(() => {}),
    exit: () => exits++,
  });
  const lines = () =>
    bridge.sent.filter((s) => s.cmd === "agent_send").map((s) => JSON.parse(String(s.args.line)) as Record<string, unknown>);
  const say = (message: unknown) => bridge.emit("agent", JSON.stringify(message));
  return { bridge, client, updates, exits: () => exits, lines, say };
}

const outcome = (p: Promise<unknown>) =>
  p.then(
    (v) => ["ok", v],
    (e: Error) => ["error", e.message],
  );

describe("the agent client", () => {
  it("listens before it starts the agent and answers the folder", async () => {
    const t = setup();
    expect(await t.client.start()).toBe("/music");
    expect(t.bridge.listening("agent")).toBe(1);
    expect(t.bridge.listening("agent-exit")).toBe(1);
    expect(t.bridge.sent.map((s) => s.cmd)).toEqual(["agent_start"]);
  });

  it("numbers its requests from 1 and gives each its own answer", async () => {
    const t = setup();
    await t.client.start();
    const a = outcome(t.client.request("one", { x: 1 }));
    const b = outcome(t.client.request("two", null));
    const c = outcome(t.client.request("three", {}));
    t.client.notify("note", { y: 2 });
    expect(t.lines()).toEqual([
      { jsonrpc: "2.0", id: 1, method: "one", params: { x: 1 } },
      { jsonrpc: "2.0", id: 2, method: "two", params: null },
      { jsonrpc: "2.0", id: 3, method: "three", params: {} },
      { jsonrpc: "2.0", method: "note", params: { y: 2 } },
    ]);
    t.say({ jsonrpc: "2.0", id: 2, error: { code: 1, message: "nope" } });
    t.say({ jsonrpc: "2.0", id: 3, error: { code: 1 } });
    // Neither a result nor an error: not an answer.
    t.say({ jsonrpc: "2.0", id: 1 });
    t.say({ jsonrpc: "2.0", id: 1, result: { fine: true } });
    t.say({ jsonrpc: "2.0", id: 1, result: "again" });
    expect(await a).toEqual(["ok", { fine: true }]);
    expect(await b).toEqual(["error", "nope"]);
    expect(await c).toEqual(["error", "agent error"]);
  });

  it("passes on updates and the agent's end", async () => {
    const t = setup();
    await t.client.start();
    t.say({ jsonrpc: "2.0", method: "session/update", params: { update: { a: 1 } } });
    t.say({ jsonrpc: "2.0", method: "other/thing", params: {} });
    t.bridge.emit("agent-exit", null);
    expect(t.updates).toEqual([{ update: { a: 1 } }]);
    expect(t.exits()).toBe(1);
  });

  it("rejects what it waits for with \"closed\" and lets go of the events", async () => {
    const t = setup();
    await t.client.start();
    const waiting = outcome(t.client.request("slow", {}));
    t.client.close();
    t.client.close();
    expect(await waiting).toEqual(["error", "closed"]);
    expect(await outcome(t.client.request("later", {}))).toEqual(["error", "closed"]);
    expect(t.bridge.listening("agent")).toBe(0);
    expect(t.bridge.listening("agent-exit")).toBe(0);
    t.bridge.emit("agent-exit", null);
    expect(t.exits()).toBe(0);
  });

  it("fails a request whose line could not be sent", async () => {
    const t = setup();
    await t.client.start();
    t.bridge.answer = (cmd) => (cmd === "agent_send" ? Promise.reject("Claude isn't running") : Promise.resolve(null));
    expect(await outcome(t.client.request("x", {}))).toEqual(["error", "Claude isn't running"]);
  });

  it("answers the agent's unknown requests, keeping their ids", async () => {
    const t = setup();
    await t.client.start();
    t.say({ jsonrpc: "2.0", id: "q1", method: "terminal/create", params: {} });
    t.say({ jsonrpc: "2.0", id: 0, method: "fs/write_text_file", params: {} });
    await Promise.resolve();
    expect(t.lines()).toEqual([
      { jsonrpc: "2.0", id: "q1", error: { code: -32601, message: "unsupported: terminal/create" } },
      { jsonrpc: "2.0", id: 0, error: { code: -32601, message: "unsupported: fs/write_text_file" } },
    ]);
  });
});
