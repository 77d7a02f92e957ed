// A chat session against the preview's scripted agent (no delay between its pieces), with the
// lines the page sends recorded, a storage of its own, and a way to put lines in the agent's
// mouth.
import { vi } from "vitest";
import { install_backend } from "../../../src/bridge/connection";
import { ChatSession, type ChatState } from "../../../src/agent/session";
import type { KeyValueStore } from "../../../src/agent/storage";
import type { ToolPart } from "../../../src/agent/thread";
import { PreviewBackend } from "../../../src/preview/backend";

export class MemoryStore implements KeyValueStore {
  readonly items = new Map<string, string>();
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.items.set(k, v);
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

export interface Sent {
  jsonrpc: string;
  id?: number | string;
  method?: string;
  params?: Record<string, unknown>;
  result?: unknown;
  error?: { code: number; message: string };
}

export interface Rig {
  backend: PreviewBackend;
  session: ChatSession;
  storage: MemoryStore;
  // Every message the page sent to the agent, in order.
  sent: Sent[];
  // Every state the session went through.
  states: ChatState[];
  // Makes the next agent_send of a message with this method fail with `text`.
  refuse(method: string, text: string): void;
  // A line as if the agent had written it.
  agent_says(line: string): void;
  methods(): string[];
}

export function rig(storage = new MemoryStore(), backend = new PreviewBackend({ agentDelay: 0 })): Rig {
  install_backend(backend);
  const sent: Sent[] = [];
  const refused = new Map<string, string>();
  const invoke = backend.invoke.bind(backend);
  backend.invoke = (cmd, args) => {
    if (cmd === "agent_send") {
      const message = JSON.parse(String(args.line)) as Sent;
      const text = message.method === undefined ? undefined : refused.get(message.method);
      if (text !== undefined) {
        refused.delete(message.method!);
        return Promise.reject(text);
      }
      sent.push(message);
    }
    return invoke(cmd, args);
  };
  const session = new ChatSession({ storage });
  const states: ChatState[] = [session.state];
  session.store.subscribe(() => states.push(session.state));
  return {
    backend,
    session,
    storage,
    sent,
    states,
    refuse: (method, text) => refused.set(method, text),
    agent_says: (line) => backend.model.hub.emit("agent", line),
    methods: () => sent.flatMap((m) => (m.method === undefined ? [] : [m.method])),
  };
}

export const until = (check: () => boolean, what = "the condition") =>
  vi.waitFor(
    () => {
      if (!check()) throw new Error(`waiting for ${what}`);
    },
    { timeout: 30_000, interval: 2 },
  );

export const tools = (s: ChatState): ToolPart[] =>
  s.messages.flatMap((m) => m.parts.filter((p): p is ToolPart => p.type === "tool"));

export const texts = (s: ChatState): string[] =>
  s.messages.map((m) => `${m.role}: ${m.parts.map((p) => (p.type === "text" ? p.text : `[${p.title}]`)).join("")}`);

export const asking_tool = (s: ChatState) => tools(s).find((t) => t.approval !== undefined && t.approval.chosen === undefined);

export async function ready(r: Rig): Promise<void> {
  await r.session.start();
  if (r.session.state.status !== "ready") throw new Error(`not ready: ${r.session.state.error}`);
}
