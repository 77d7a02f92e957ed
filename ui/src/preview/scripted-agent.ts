// A stand-in for the coding agent behind the chat: it speaks the agent protocol (JSON-RPC 2.0, one
// message per line) the way the real adapter does, with a fixed script. Lines in through
// `receive`, lines out through `write`; nothing else, so that the browser preview runs it in the
// page and the tests run it as a node program behind the real bridge.
//
// Script: every prompt gets a short streamed reply, one tool call that asks for permission (unless
// the mode is "auto" or "bypassPermissions"), and a closing message that depends on the answer.
// Prompts starting with a command word do something else:
//   "/read {path}"  asks the client for a file (which it does not offer) and reports the answer;
//   "/echo {text}"  answers with the text itself, in one piece;
//   "/exit"         ends the agent, as if its process had died.

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };
type Id = number | string;

export interface ScriptedAgentOptions {
  write: (line: string) => void;
  // The agent ends (the process exits); nothing is written after it.
  exit: () => void;
  // Milliseconds between streamed pieces.
  delay?: number;
  // Sessions kept across agents (one per start), so that a later agent can load them; a fresh
  // map knows none.
  sessions?: Map<string, StoredSession>;
}

// What a session replays when it is loaded.
export interface StoredSession {
  history: JsonObject[];
  values: Record<string, string | boolean>;
}

interface Choice {
  value: string;
  name?: string;
  description?: string;
}

interface OptionSpec {
  id: string;
  name: string;
  description: string;
  // A boolean option has no list of values.
  type: "select" | "boolean";
  groups?: { group: string; name: string; options: Choice[] }[];
  options?: Choice[];
}

const OPTIONS: OptionSpec[] = [
  {
    id: "mode",
    name: "Mode",
    description: "How much the agent may do without asking",
    type: "select",
    options: [
      { value: "default", name: "Ask first", description: "Asks before every tool" },
      { value: "acceptEdits", name: "Accept edits", description: "Edits files without asking" },
      { value: "plan", name: "Plan", description: "Plans without changing anything" },
      { value: "auto", name: "Auto", description: "Runs tools without asking" },
      { value: "bypassPermissions", name: "Bypass permissions", description: "Never asks" },
    ],
  },
  {
    id: "model",
    name: "Model",
    description: "The model that answers",
    type: "select",
    groups: [
      {
        group: "current",
        name: "Current",
        options: [
          { value: "sonnet", name: "Sonnet" },
          { value: "opus", name: "Opus" },
        ],
      },
      { group: "small", name: "Small", options: [{ value: "haiku" }] },
    ],
  },
  {
    id: "effort",
    name: "Effort",
    description: "How long it thinks",
    type: "select",
    options: [
      { value: "low", name: "Low" },
      { value: "medium", name: "Medium" },
      { value: "high", name: "High" },
    ],
  },
  { id: "fast", name: "Fast", description: "Shorter answers", type: "boolean" },
];

const DEFAULTS: Record<string, string | boolean> = {
  mode: "default",
  model: "sonnet",
  effort: "medium",
  fast: false,
};

const NO_ASKING = new Set(["auto", "bypassPermissions"]);

const PERMISSION_OPTIONS: JsonObject[] = [
  { optionId: "allow", name: "Allow", kind: "allow_once" },
  { optionId: "always", name: "Always allow", kind: "allow_always" },
  { optionId: "reject", name: "Reject", kind: "reject_once" },
];

const is_object = (v: unknown): v is JsonObject =>
  typeof v === "object" && v !== null && !Array.isArray(v);

function choices_of(spec: OptionSpec): string[] {
  if (spec.type === "boolean") return [];
  const list = spec.options ?? (spec.groups ?? []).flatMap((g) => g.options);
  return list.map((c) => c.value);
}

function config_options(values: Record<string, string | boolean>): JsonObject[] {
  return OPTIONS.map((spec) => {
    const option: JsonObject = {
      id: spec.id,
      name: spec.name,
      description: spec.description,
      type: spec.type,
      currentValue: values[spec.id] ?? null,
    };
    if (spec.options !== undefined) option.options = spec.options as unknown as Json;
    if (spec.groups !== undefined) option.options = spec.groups as unknown as Json;
    return option;
  });
}

class Failure {
  constructor(
    readonly code: number,
    readonly message: string,
  ) {}
}

interface Turn {
  sessionId: string;
  cancelled: boolean;
  // Resolves the permission question this turn is waiting for.
  waiting: ((outcome: JsonObject) => void) | null;
}

let sessionCounter = 0;

export class ScriptedAgent {
  private readonly write_line: (line: string) => void;
  private readonly on_exit: () => void;
  private readonly delay: number;
  private readonly sessions: Map<string, StoredSession>;
  private nextId = 1;
  private toolCounter = 0;
  private ended = false;
  private readonly asked = new Map<Id, (message: JsonObject) => void>();
  private turn: Turn | null = null;

  constructor(options: ScriptedAgentOptions) {
    this.write_line = options.write;
    this.on_exit = options.exit;
    this.delay = options.delay ?? 60;
    this.sessions = options.sessions ?? new Map();
  }

  receive(line: string): void {
    if (this.ended) return;
    let message: unknown;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (!is_object(message)) return;
    const { id, method } = message;
    const has_id = typeof id === "number" || typeof id === "string";
    if (typeof method === "string" && has_id) void this.answer(id, method, message.params);
    else if (typeof method === "string") this.notified(method, message.params);
    else if (has_id) this.asked.get(id)?.(message);
  }

  private send(message: JsonObject): void {
    if (!this.ended) this.write_line(JSON.stringify({ jsonrpc: "2.0", ...message }));
  }

  private end(): void {
    if (this.ended) return;
    this.ended = true;
    this.on_exit();
  }

  private pause(): Promise<void> {
    return new Promise((done) => setTimeout(done, this.delay));
  }

  private async answer(id: Id, method: string, params: Json | undefined): Promise<void> {
    try {
      const result = await this.handle(method, is_object(params) ? params : {});
      this.send({ id, result });
    } catch (reason) {
      const f = reason instanceof Failure ? reason : new Failure(-32603, String(reason));
      this.send({ id, error: { code: f.code, message: f.message } });
    }
  }

  private session(params: JsonObject): [string, StoredSession] {
    const id = params.sessionId;
    const session = typeof id === "string" ? this.sessions.get(id) : undefined;
    if (typeof id !== "string" || session === undefined) {
      throw new Failure(-32602, `Session not found: ${String(id)}`);
    }
    return [id, session];
  }

  private async handle(method: string, params: JsonObject): Promise<Json> {
    switch (method) {
      case "initialize":
        return {
          protocolVersion: 1,
          agentCapabilities: { loadSession: true, promptCapabilities: { image: false } },
          authMethods: [],
        };
      case "session/new": {
        if (typeof params.cwd !== "string") throw new Failure(-32602, "cwd is required");
        sessionCounter += 1;
        const sessionId = `s${Date.now().toString(36)}${sessionCounter.toString(36)}${Math.random()
          .toString(36)
          .slice(2, 8)}`;
        const session: StoredSession = { history: [], values: { ...DEFAULTS } };
        this.sessions.set(sessionId, session);
        return { sessionId, configOptions: config_options(session.values) };
      }
      case "session/load": {
        const [sessionId, session] = this.session(params);
        for (const update of session.history) {
          this.send({ method: "session/update", params: { sessionId, update } });
        }
        return { configOptions: config_options(session.values) };
      }
      case "session/set_config_option": {
        const [, session] = this.session(params);
        const spec = OPTIONS.find((o) => o.id === params.configId);
        if (spec === undefined) throw new Failure(-32602, `Unknown option: ${String(params.configId)}`);
        const value = params.value;
        if (spec.type === "boolean") {
          const on = value === true || value === "on";
          if (!on && value !== false && value !== "off") throw new Failure(-32602, "Expected on or off");
          session.values[spec.id] = on;
        } else {
          if (typeof value !== "string" || !choices_of(spec).includes(value)) {
            throw new Failure(-32602, `Not a value of ${spec.id}: ${String(value)}`);
          }
          session.values[spec.id] = value;
        }
        return { configOptions: config_options(session.values) };
      }
      case "session/prompt":
        return this.prompt(params);
      default:
        throw new Failure(-32601, `Method not found: ${method}`);
    }
  }

  private notified(method: string, params: Json | undefined): void {
    if (method !== "session/cancel" || !is_object(params)) return;
    const turn = this.turn;
    if (turn === null || turn.sessionId !== params.sessionId) return;
    turn.cancelled = true;
    turn.waiting?.({ outcome: "cancelled" });
  }

  private request(method: string, params: JsonObject): Promise<JsonObject> {
    const id = `agent-${this.nextId++}`;
    return new Promise((done) => {
      this.asked.set(id, (message) => {
        this.asked.delete(id);
        done(message);
      });
      this.send({ id, method, params });
    });
  }

  private record(turn: Turn, update: JsonObject): void {
    this.sessions.get(turn.sessionId)?.history.push(update);
    this.send({ method: "session/update", params: { sessionId: turn.sessionId, update } });
  }

  private async stream(turn: Turn, text: string): Promise<void> {
    for (const piece of text.match(/\S+\s*/g) ?? []) {
      if (turn.cancelled || this.ended) return;
      this.record(turn, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: piece } });
      await this.pause();
    }
  }

  private async prompt(params: JsonObject): Promise<Json> {
    const [sessionId, session] = this.session(params);
    if (this.turn !== null) throw new Failure(-32600, "A prompt is already running");
    const blocks = Array.isArray(params.prompt) ? params.prompt : [];
    const text = blocks
      .map((b) => (is_object(b) && b.type === "text" && typeof b.text === "string" ? b.text : ""))
      .join("");
    const turn: Turn = { sessionId, cancelled: false, waiting: null };
    this.turn = turn;
    try {
      session.history.push({ sessionUpdate: "user_message_chunk", content: { type: "text", text } });
      if (text.trim() === "/exit") {
        this.end();
        return null;
      }
      if (text.trim().startsWith("/read")) await this.read(turn, text.trim().slice(5).trim());
      else if (text.trimStart().startsWith("/echo ")) {
        const said = text.trimStart().slice("/echo ".length);
        this.record(turn, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: said } });
      } else await this.work(turn, text, session.values.mode === undefined ? "default" : String(session.values.mode));
      return { stopReason: turn.cancelled ? "cancelled" : "end_turn" };
    } finally {
      this.turn = null;
    }
  }

  private async read(turn: Turn, path: string): Promise<void> {
    const answer = await this.request("fs/read_text_file", { sessionId: turn.sessionId, path });
    const error = is_object(answer.error) ? answer.error : null;
    await this.stream(
      turn,
      error !== null
        ? `The page would not read it (${String(error.code)}: ${String(error.message)}).`
        : "The page read it.",
    );
  }

  private async work(turn: Turn, text: string, mode: string): Promise<void> {
    const words = text.trim().split(/\s+/).length;
    await this.stream(
      turn,
      `Got it: **${words} ${words === 1 ? "word" : "words"}**. I'll check the music folder for what you mean.`,
    );
    if (turn.cancelled) return;
    this.toolCounter += 1;
    const toolCallId = `tool-${this.toolCounter}`;
    const title = "List the music folder";
    this.record(turn, { sessionUpdate: "tool_call", toolCallId, title, kind: "read", status: "pending" });
    await this.pause();

    let allowed = NO_ASKING.has(mode);
    if (!allowed) {
      const outcome = await new Promise<JsonObject>((done) => {
        turn.waiting = done;
        void this.request("session/request_permission", {
          sessionId: turn.sessionId,
          toolCall: { toolCallId, title, kind: "read", status: "pending" },
          options: PERMISSION_OPTIONS,
        }).then((answer) => done(is_object(answer.result) && is_object(answer.result.outcome) ? answer.result.outcome : {}));
      });
      turn.waiting = null;
      if (outcome.outcome === "cancelled" || turn.cancelled) {
        this.record(turn, { sessionUpdate: "tool_call_update", toolCallId, status: "failed" });
        turn.cancelled = true;
        return;
      }
      allowed = outcome.outcome === "selected" && outcome.optionId !== "reject";
    }
    if (!allowed) {
      this.record(turn, { sessionUpdate: "tool_call_update", toolCallId, status: "failed" });
      await this.stream(turn, "Understood, I left the folder alone. Ask again when you want me to look.");
      return;
    }
    this.record(turn, { sessionUpdate: "tool_call_update", toolCallId, status: "in_progress" });
    await this.pause();
    this.record(turn, {
      sessionUpdate: "tool_call_update",
      toolCallId,
      status: "completed",
      content: [
        { type: "content", content: { type: "text", text: "sets/\nRecordings/\ninbox/" } },
        { type: "diff", path: "notes/tracklist.md", oldText: null, newText: "1. Opener\n2. Peak" },
      ],
    });
    await this.stream(
      turn,
      "Done. The folder holds `sets/`, `Recordings/` and `inbox/`, and I wrote the list to *notes/tracklist.md*.",
    );
  }
}
