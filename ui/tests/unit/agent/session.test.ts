// The chat session against the preview's scripted agent: the start, loading a stored session,
// prompts with their permission questions, cancelling, restarts, options and a new chat.
import { describe, expect, it, vi } from "vitest";
import { MODE_KEY, SESSION_KEY, SETTINGS_KEY } from "../../../src/agent/storage";
import { PreviewBackend } from "../../../src/preview/backend";
import { asking_tool, MemoryStore, ready, rig, texts, tools, until } from "./rig";

describe("starting a session", () => {
  it("initializes, opens a new session in the folder and keeps its id", async () => {
    const r = rig();
    await ready(r);
    const [init, made] = r.sent;
    expect(init).toEqual({
      jsonrpc: "2.0",
      id: 1,
      method: "initialize",
      params: {
        protocolVersion: 1,
        clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
      },
    });
    expect(made).toEqual({
      jsonrpc: "2.0",
      id: 2,
      method: "session/new",
      params: { cwd: "/Users/me/Music/vux-crates", mcpServers: [] },
    });
    const s = r.session.state;
    expect(s.folder).toBe("/Users/me/Music/vux-crates");
    expect(r.storage.getItem(SESSION_KEY)).toMatch(/^s/);
    expect(s.settings.map((o) => [o.id, o.currentValue])).toEqual([
      ["mode", "default"],
      ["model", "sonnet"],
      ["effort", "medium"],
      ["fast", "off"],
    ]);
    expect(r.states.map((x) => x.status)).toContain("starting");
  });

  it("replaces a stored session the agent cannot load by a new one", async () => {
    const r = rig(new MemoryStore({ [SESSION_KEY]: "gone" }));
    await ready(r);
    expect(r.methods()).toEqual(["initialize", "session/load", "session/new"]);
    expect(r.sent[1]?.params).toEqual({ sessionId: "gone", cwd: "/Users/me/Music/vux-crates", mcpServers: [] });
    const id = r.storage.getItem(SESSION_KEY);
    expect(id).not.toBe("gone");
    expect(id).toMatch(/^s/);
  });

  it("loads the stored session, taking the replayed conversation", async () => {
    const backend = new PreviewBackend({ agentDelay: 0 });
    const storage = new MemoryStore();
    const first = rig(storage, backend);
    await ready(first);
    void first.session.prompt("hello there");
    await until(() => asking_tool(first.session.state) !== undefined, "the question");
    first.session.answer(asking_tool(first.session.state)!.id, "allow");
    await until(() => !first.session.state.running, "the end of the prompt");
    const before = texts(first.session.state);

    const second = rig(storage, backend);
    await ready(second);
    expect(second.methods()).toEqual(["initialize", "session/load"]);
    expect(texts(second.session.state)).toEqual(before);
    expect(before[0]).toBe("user: hello there");
  });

  it("fails with the back end's text and lets go of the agent's events", async () => {
    const backend = new PreviewBackend({ agentDelay: 0 });
    backend.model.root = null;
    const r = rig(new MemoryStore(), backend);
    await r.session.start();
    expect(r.session.state.status).toBe("error");
    expect(r.session.state.error).toBe("no music folder set");
    await until(() => backend.model.hub.count("agent") === 0 && backend.model.hub.count("agent-exit") === 0);
    backend.model.root = "/music";
    await r.session.restart();
    expect(r.session.state.status).toBe("ready");
    expect(r.session.state.error).toBeNull();
  });

  it("starts only once while it runs", async () => {
    const r = rig();
    await Promise.all([r.session.start(), r.session.start()]);
    expect(r.methods()).toEqual(["initialize", "session/new"]);
    expect(r.backend.model.hub.count("agent")).toBe(1);
  });
});

describe("a prompt", () => {
  it("streams the reply, asks before the tool and finishes as allowed", async () => {
    const r = rig();
    await ready(r);
    void r.session.prompt("find my opener");
    expect(r.session.state.running).toBe(true);
    await until(() => asking_tool(r.session.state) !== undefined, "the question");
    const card = asking_tool(r.session.state)!;
    expect(card).toMatchObject({ title: "List the music folder", kind: "read", status: "pending" });
    expect(card.approval!.options.map((o) => [o.name, o.kind])).toEqual([
      ["Allow", "allow-once"],
      ["Always allow", "allow-always"],
      ["Reject", "reject-once"],
    ]);
    // Nothing answers the question but the user.
    await new Promise((done) => setTimeout(done, 20));
    expect(r.sent.filter((m) => m.result !== undefined)).toEqual([]);

    r.session.answer(card.id, "allow");
    await until(() => r.sent.some((m) => m.result !== undefined), "the answer");
    const answer = r.sent.find((m) => m.result !== undefined);
    expect(answer?.result).toEqual({ outcome: { outcome: "selected", optionId: "allow" } });
    expect(typeof answer?.id).toBe("string");
    await until(() => !r.session.state.running, "the end of the prompt");
    const s = r.session.state;
    expect(tools(s)[0]).toMatchObject({
      status: "completed",
      output: "sets/\nRecordings/\ninbox/\nnotes/tracklist.md\n1. Opener\n2. Peak",
      approval: { chosen: "allow" },
    });
    expect(texts(s)).toEqual([
      "user: find my opener",
      "assistant: Got it: **3 words**. I'll check the music folder for what you mean.[List the music folder]Done. The folder holds `sets/`, `Recordings/` and `inbox/`, and I wrote the list to *notes/tracklist.md*.",
    ]);
  });

  it.each([
    ["a chosen rejection", (r: ReturnType<typeof rig>, id: string) => r.session.answer(id, "reject")],
    ["the kit's reject button", (r: ReturnType<typeof rig>, id: string) => r.session.answer_kind(id, "reject")],
  ])("marks %s and ends as rejected", async (_, reject) => {
    const r = rig();
    await ready(r);
    void r.session.prompt("look");
    await until(() => asking_tool(r.session.state) !== undefined, "the question");
    reject(r, asking_tool(r.session.state)!.id);
    await until(() => r.sent.some((m) => m.result !== undefined), "the answer");
    expect(r.sent.find((m) => m.result !== undefined)?.result).toEqual({
      outcome: { outcome: "selected", optionId: "reject" },
    });
    await until(() => !r.session.state.running, "the end of the prompt");
    expect(tools(r.session.state)[0]).toMatchObject({ status: "failed", approval: { chosen: "reject" } });
    expect(texts(r.session.state).at(-1)).toMatch(/left the folder alone/);
  });

  it("runs the tool without asking in the modes that do not ask", async () => {
    for (const mode of ["auto", "bypassPermissions"]) {
      const r = rig(new MemoryStore({ [SETTINGS_KEY]: JSON.stringify({ mode }) }));
      await ready(r);
      await r.session.prompt("go");
      expect(r.methods()).not.toContain("session/request_permission");
      expect(tools(r.session.state)[0]).toMatchObject({ status: "completed" });
      expect(tools(r.session.state)[0]?.approval).toBeUndefined();
    }
  });

  it("answers every open question \"cancelled\" when cancelled", async () => {
    const r = rig();
    await ready(r);
    const done = r.session.prompt("look");
    await until(() => asking_tool(r.session.state) !== undefined, "the question");
    r.session.cancel();
    const sessionId = r.storage.getItem(SESSION_KEY);
    await until(() => r.sent.some((m) => m.result !== undefined), "the answer");
    expect(r.sent.slice(-2)).toEqual([
      { jsonrpc: "2.0", method: "session/cancel", params: { sessionId } },
      expect.objectContaining({ result: { outcome: { outcome: "cancelled" } } }),
    ]);
    await done;
    expect(r.session.state.running).toBe(false);
    expect(asking_tool(r.session.state)).toBeUndefined();
    expect(tools(r.session.state)[0]?.status).toBe("failed");
    // A click on the gone question sends nothing more.
    const count = r.sent.length;
    r.session.answer(tools(r.session.state)[0]!.id, "allow");
    expect(r.sent).toHaveLength(count);
  });

  it("answers a request it does not know with -32601", async () => {
    const r = rig();
    await ready(r);
    await r.session.prompt("/read notes.txt");
    expect(r.sent.find((m) => m.error !== undefined)).toEqual({
      jsonrpc: "2.0",
      id: expect.any(String),
      error: { code: -32601, message: "unsupported: fs/read_text_file" },
    });
    expect(texts(r.session.state).at(-1)).toBe(
      "assistant: The page would not read it (-32601: unsupported: fs/read_text_file).",
    );
  });

  it.each([
    ["a blank text", "   \n", true],
    ["a prompt before the agent is ready", "hello", false],
  ])("sends nothing for %s", async (_, text, start) => {
    const r = rig();
    if (start) await ready(r);
    const count = r.sent.length;
    await r.session.prompt(text);
    expect(r.sent).toHaveLength(count);
    expect(r.session.state.messages).toEqual([]);
  });

  it("appends the failure as a warning", async () => {
    const r = rig();
    await ready(r);
    r.refuse("session/prompt", "Broken pipe");
    await r.session.prompt("hello");
    expect(texts(r.session.state)).toEqual(["user: hello", "assistant: ⚠ Broken pipe"]);
    expect(r.session.state.running).toBe(false);
  });
});

describe("the agent's end and restarts", () => {
  it("shows the agent stopped; a restart rejects the waiting prompt with \"closed\"", async () => {
    const r = rig();
    await ready(r);
    void r.session.prompt("look");
    await until(() => asking_tool(r.session.state) !== undefined, "the question");
    // The agent dies while the prompt waits for its answer.
    r.backend.model.hub.emit("agent-exit", null);
    expect(r.session.state.status).toBe("exited");
    expect(r.session.state.running).toBe(false);

    await r.session.restart();
    expect(r.session.state.status).toBe("ready");
    const warned = r.states.find((s) => texts(s).includes("assistant: ⚠ closed"));
    expect(warned).toBeDefined();
    // The restart loaded the session again, asking nothing twice.
    expect(asking_tool(r.session.state)?.approval?.chosen).toBeUndefined();
  });

  it("restarts with a new agent after the agent ended by itself", async () => {
    const r = rig();
    await ready(r);
    // The prompt is never answered: the agent is gone.
    void r.session.prompt("/exit");
    await until(() => r.session.state.status === "exited", "the agent's end");
    await r.session.restart();
    expect(r.session.state.status).toBe("ready");
    expect(r.methods().filter((m) => m === "initialize")).toHaveLength(2);
  });
});

describe("a malformed line", () => {
  it.each([
    "not json",
    "",
    "[1,2,3]",
    "null",
    '"text"',
    '{"id": 1, "result": {}}',
    '{"jsonrpc":"2.0","id":999,"result":{}}',
    '{"jsonrpc":"2.0","method":"session/update"}',
    '{"jsonrpc":"2.0","method":"session/update","params":{"update":null}}',
    '{"jsonrpc":"2.0","method":"session/update","params":{"update":{"sessionUpdate":"tool_call_update","toolCallId":"nope","status":"failed"}}}',
    '{"jsonrpc":"2.0","method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"type":"image"}}}}',
    '{"jsonrpc":"2.0","method":"unknown/notification","params":{}}',
  ])("changes nothing: %s", async (line) => {
    const r = rig();
    await ready(r);
    const before = r.session.state;
    r.agent_says(line);
    expect(r.session.state).toBe(before);
    // The client works on.
    await r.session.prompt("/read x");
    expect(texts(r.session.state).at(-1)).toMatch(/unsupported/);
  });
});

describe("options", () => {
  it.each<[string, Record<string, string>, [string, unknown][]]>([
    ["a different, valid value", { [SETTINGS_KEY]: '{"mode":"plan"}' }, [["mode", "plan"]]],
    ["the value the session has", { [SETTINGS_KEY]: '{"mode":"default"}' }, []],
    ["a value the option does not offer", { [SETTINGS_KEY]: '{"mode":"yolo"}' }, []],
    ["an option the session does not offer", { [SETTINGS_KEY]: '{"colour":"red"}' }, []],
    ["a switch", { [SETTINGS_KEY]: '{"fast":"on","model":"haiku"}' }, [["fast", "on"], ["model", "haiku"]]],
    ["a value of the wrong type", { [SETTINGS_KEY]: '{"mode":5,"effort":["high"]}' }, []],
    ["the older mode key alone", { [MODE_KEY]: "acceptEdits" }, [["mode", "acceptEdits"]]],
    ["the older mode key beside the settings", { [SETTINGS_KEY]: "{}", [MODE_KEY]: "plan" }, []],
    ["unreadable settings, with the older key", { [SETTINGS_KEY]: "{oops", [MODE_KEY]: "plan" }, [["mode", "plan"]]],
    ["settings that are not an object", { [SETTINGS_KEY]: '["plan"]' }, []],
  ])("re-applies %s only where it changes something", async (_, stored, expected) => {
    const r = rig(new MemoryStore(stored));
    await ready(r);
    const set = r.sent.filter((m) => m.method === "session/set_config_option");
    expect(set.map((m) => [m.params?.configId, m.params?.value])).toEqual(expected);
    for (const [id, value] of expected) {
      expect(r.session.state.settings.find((s) => s.id === id)?.currentValue).toBe(value);
    }
    for (const m of set) expect(m.params?.sessionId).toBe(r.storage.getItem(SESSION_KEY));
  });

  it("sets an option and keeps it beside the ones set before", async () => {
    const r = rig(new MemoryStore({ [SETTINGS_KEY]: '{"effort":"high","other":"x"}' }));
    await ready(r);
    await r.session.set_option("fast", "on");
    expect(r.session.state.settings.find((s) => s.id === "fast")?.currentValue).toBe("on");
    expect(JSON.parse(r.storage.getItem(SETTINGS_KEY)!)).toEqual({ effort: "high", other: "x", fast: "on" });
  });

  it("only logs an option the agent refuses, keeping nothing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const r = rig();
    await ready(r);
    await r.session.set_option("mode", "yolo");
    expect(warn).toHaveBeenCalledWith("couldn't set mode:", "Not a value of mode: yolo");
    expect(r.storage.getItem(SETTINGS_KEY)).toBeNull();
    expect(r.session.state.settings.find((s) => s.id === "mode")?.currentValue).toBe("default");
    warn.mockRestore();
  });

  it("takes the options the agent announces", async () => {
    const r = rig();
    await ready(r);
    r.agent_says(
      JSON.stringify({
        jsonrpc: "2.0",
        method: "session/update",
        params: { update: { sessionUpdate: "config_option_update", configOptions: [{ id: "mode", currentValue: "plan", options: [{ value: "plan" }] }] } },
      }),
    );
    expect(r.session.state.settings).toEqual([
      { id: "mode", name: "mode", currentValue: "plan", options: [{ value: "plan", name: "plan" }] },
    ]);
  });
});

describe("a new chat", () => {
  it("opens a new session, clears the conversation and applies the saved options", async () => {
    const r = rig(new MemoryStore({ [SETTINGS_KEY]: '{"effort":"low"}' }));
    await ready(r);
    const first = r.storage.getItem(SESSION_KEY);
    await r.session.prompt("/read a");
    expect(r.session.state.messages).toHaveLength(2);
    await r.session.new_chat();
    expect(r.session.state.messages).toEqual([]);
    expect(r.storage.getItem(SESSION_KEY)).not.toBe(first);
    const set = r.sent.filter((m) => m.method === "session/set_config_option");
    expect(set.map((m) => m.params?.sessionId)).toEqual([first, r.storage.getItem(SESSION_KEY)]);
    expect(r.session.state.settings.find((s) => s.id === "effort")?.currentValue).toBe("low");
  });
});
