// The page's side of the agent protocol: JSON-RPC 2.0 messages, one per line, sent with
// `agent_send` and received from the "agent" event. One client per started agent; closing it
// ends everything it still waits for.
import { agent_send, agent_start } from "../bridge/commands";
import { error_text } from "../bridge/connection";
import { hold, listen } from "../bridge/events";

export type RequestId = number | string;

export interface ClientHandlers {
  // A "session/update" notification's params.
  update(params: unknown): void;
  // A "session/request_permission" request's params; resolves to the outcome sent back.
  permission(params: unknown): Promise<unknown>;
  // The agent's process ended.
  exit(): void;
}

interface Pending {
  resolve(result: unknown): void;
  reject(error: Error): void;
}

const is_object = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

const is_id = (v: unknown): v is RequestId =>
  (typeof v === "number" && Number.isFinite(v)) || typeof v === "string";

export class AgentClient {
  private nextId = 1;
  private readonly pending = new Map<RequestId, Pending>();
  private readonly stops: (() => void)[] = [];
  private closed = false;

  constructor(private readonly handlers: ClientHandlers) {}

  // Listens to the agent, then starts it; resolves with its working folder.
  async start(): Promise<string> {
    const subscriptions = [
      listen("agent", (line) => this.receive(line)),
      listen("agent-exit", () => {
        if (!this.closed) this.handlers.exit();
      }),
    ];
    for (const s of subscriptions) this.stops.push(hold(s));
    await Promise.all(subscriptions);
    if (this.closed) throw new Error("closed");
    return agent_start();
  }

  request(method: string, params: unknown): Promise<unknown> {
    if (this.closed) return Promise.reject(new Error("closed"));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.send({ jsonrpc: "2.0", id, method, params }).catch((reason: unknown) => {
        if (this.pending.delete(id)) reject(new Error(error_text(reason)));
      });
    });
  }

  notify(method: string, params: unknown): void {
    if (this.closed) return;
    this.send({ jsonrpc: "2.0", method, params }).catch((reason: unknown) =>
      console.warn(`couldn't send ${method}:`, error_text(reason)),
    );
  }

  private send(message: Record<string, unknown>): Promise<null> {
    return agent_send(JSON.stringify(message));
  }

  // One line from the agent. Anything that is not a JSON-RPC message is passed over.
  receive(line: unknown): void {
    if (this.closed || typeof line !== "string") return;
    let message: unknown;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (!is_object(message) || message.jsonrpc !== "2.0") return;
    const { id, method } = message;
    if (typeof method === "string") {
      if (is_id(id)) this.answer(id, method, message.params);
      else if (method === "session/update") this.guarded(() => this.handlers.update(message.params));
      return;
    }
    if (!is_id(id)) return;
    const waiting = this.pending.get(id);
    if (waiting === undefined) return;
    if ("error" in message) {
      this.pending.delete(id);
      const error = message.error;
      const text = is_object(error) && typeof error.message === "string" ? error.message : "agent error";
      waiting.reject(new Error(text));
    } else if ("result" in message) {
      this.pending.delete(id);
      waiting.resolve(message.result);
    }
  }

  // A request from the agent.
  private answer(id: RequestId, method: string, params: unknown): void {
    if (method !== "session/request_permission") {
      void this.send({
        jsonrpc: "2.0",
        id,
        error: { code: -32601, message: `unsupported: ${method}` },
      }).catch(() => {});
      return;
    }
    let asked: Promise<unknown>;
    try {
      asked = this.handlers.permission(params);
    } catch (reason) {
      console.warn("a permission request was not shown:", error_text(reason));
      return;
    }
    asked.then(
      (outcome) => {
        if (!this.closed) void this.send({ jsonrpc: "2.0", id, result: { outcome } }).catch(() => {});
      },
      () => {},
    );
  }

  private guarded(run: () => void): void {
    try {
      run();
    } catch (reason) {
      console.warn("an agent message was passed over:", error_text(reason));
    }
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const stop of this.stops.splice(0)) stop();
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const w of waiting) w.reject(new Error("closed"));
  }

  get is_closed(): boolean {
    return this.closed;
  }
}
