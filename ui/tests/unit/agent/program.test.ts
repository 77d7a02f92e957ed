// @vitest-environment node
// The scripted agent built as a node program, run as the back end runs the adapter: a child
// process whose standard input takes the page's lines and whose standard output lines become
// "agent" events, its end "agent-exit". The chat session drives it through a prompt to the end.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build } from "vite";
import { install_backend, type Backend } from "../../../src/bridge/connection";
import { ChatSession } from "../../../src/agent/session";
import { MemoryStore, asking_tool, texts, until } from "./rig";

const UI = resolve(import.meta.dirname, "../../..");
let dir: string;
let program: string;
let backend: ChildBackend | null = null;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "lumbra-agent-program-"));
  await build({ root: UI, configFile: join(UI, "vite.agent.config.ts"), logLevel: "warn", build: { outDir: dir } });
  program = join(dir, "scripted-agent.mjs");
}, 60_000);

afterAll(() => {
  // A run cut short leaves no agent behind.
  if (backend?.child?.exitCode === null) backend.child.kill();
  rmSync(dir, { recursive: true, force: true });
});

// What the back end does with the agent, reduced to the two commands and two events.
class ChildBackend implements Backend {
  child: ChildProcessWithoutNullStreams | null = null;
  private handlers = new Map<string, Set<(payload: unknown) => void>>();

  private emit(event: string, payload: unknown) {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (cmd === "agent_start") {
      const child = spawn(process.execPath, [program], { cwd: dir });
      this.child = child;
      createInterface({ input: child.stdout }).on("line", (line) => this.emit("agent", line));
      child.on("exit", () => this.emit("agent-exit", null));
      return Promise.resolve(dir);
    }
    if (cmd === "agent_send") {
      this.child?.stdin.write(`${String(args.line)}\n`);
      return Promise.resolve(null);
    }
    return Promise.reject(`unknown command \`${cmd}\``);
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const set = this.handlers.get(event) ?? new Set();
    this.handlers.set(event, set);
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  }

  chooseFolder(): Promise<string | null> {
    return Promise.resolve(null);
  }
}

describe("the scripted agent program", () => {
  it("answers a prompt, asks first, and ends when told", { timeout: 30_000 }, async () => {
    backend = new ChildBackend();
    install_backend(backend);
    const session = new ChatSession({ storage: new MemoryStore({ "lumbra.claude.session": "from-before" }) });
    await session.start();
    expect(session.state.status).toBe("ready");
    expect(session.state.folder).toBe(dir);

    void session.prompt("two words");
    await until(() => asking_tool(session.state) !== undefined, "the question");
    session.answer(asking_tool(session.state)!.id, "allow");
    await until(() => !session.state.running, "the end of the prompt");
    expect(texts(session.state).at(-1)).toMatch(/^assistant: Got it: \*\*2 words\*\*.*\[List the music folder\]Done\./);

    void session.prompt("/exit");
    await until(() => session.state.status === "exited", "the agent's end");
    await until(() => backend?.child?.exitCode === 0, "the process's end");
  });
});
