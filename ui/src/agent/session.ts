// One chat with the agent: starting it (the agent, then a loaded or new session with the saved
// options), the conversation, prompts, permission questions, options, new chats and restarts.
// The view reads `store` and calls the operations; nothing here touches the document.
import { error_text } from "../bridge/connection";
import { Store } from "../shell/store";
import { AgentClient, type ClientHandlers } from "./client";
import { message_id } from "./ids";
import { applicable, normalise_settings, type Setting } from "./settings";
import {
  read_session_id,
  read_settings,
  write_session_id,
  write_settings,
  type KeyValueStore,
} from "./storage";
import {
  apply_update,
  change_tool,
  permission_options,
  text_message,
  upsert_tool,
  type Thread,
  type ToolPart,
} from "./thread";

export type ChatStatus = "off" | "starting" | "ready" | "error" | "exited";

export interface ChatState {
  status: ChatStatus;
  error: string | null;
  // The agent's working folder, from its start.
  folder: string | null;
  messages: Thread;
  // A prompt is in progress.
  running: boolean;
  settings: readonly Setting[];
}

export const INITIAL_CHAT: ChatState = {
  status: "off",
  error: null,
  folder: null,
  messages: [],
  running: false,
  settings: [],
};

export type Outcome = { outcome: "selected"; optionId: string } | { outcome: "cancelled" };

export interface SessionOptions {
  // Local storage, or a stand-in.
  storage?: KeyValueStore | null;
  client?: (handlers: ClientHandlers) => AgentClient;
}

const is_object = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

interface Question {
  toolId: string;
  answer(outcome: Outcome): void;
}

export class ChatSession {
  readonly store = new Store<ChatState>(INITIAL_CHAT);
  private client: AgentClient | null = null;
  private sessionId: string | null = null;
  private loading = false;
  private questions: Question[] = [];
  private readonly storage: KeyValueStore | null | undefined;
  private readonly make_client: (handlers: ClientHandlers) => AgentClient;

  constructor(options: SessionOptions = {}) {
    this.storage = options.storage;
    this.make_client = options.client ?? ((handlers) => new AgentClient(handlers));
  }

  get state(): ChatState {
    return this.store.get();
  }

  private patch(change: Partial<ChatState>): void {
    this.store.set({ ...this.state, ...change });
  }

  private set_messages(change: (m: Thread) => Thread): void {
    const messages = change(this.state.messages);
    if (messages !== this.state.messages) this.patch({ messages });
  }

  private stored_settings() {
    return this.storage === undefined ? read_settings() : read_settings(this.storage);
  }

  private stored_session() {
    return this.storage === undefined ? read_session_id() : read_session_id(this.storage);
  }

  private keep_session(id: string): void {
    this.sessionId = id;
    if (this.storage === undefined) write_session_id(id);
    else write_session_id(id, this.storage);
  }

  // ---- starting ------------------------------------------------------------------------------

  async start(): Promise<void> {
    if (this.client !== null) return;
    const client = this.make_client({
      update: (params) => this.on_update(client, params),
      permission: (params) => this.on_permission(client, params),
      exit: () => {
        if (this.client === client) this.patch({ status: "exited", running: false });
      },
    });
    this.client = client;
    this.sessionId = null;
    this.patch({ status: "starting", error: null });
    try {
      const folder = await client.start();
      if (this.client !== client) return;
      this.patch({ folder });
      await client.request("initialize", {
        protocolVersion: 1,
        clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
      });
      let settings: unknown = null;
      const stored = this.stored_session();
      if (stored !== null) {
        this.patch({ messages: [] });
        this.loading = true;
        try {
          const loaded = await client.request("session/load", { sessionId: stored, cwd: folder, mcpServers: [] });
          this.sessionId = stored;
          settings = is_object(loaded) ? loaded.configOptions : null;
        } catch {
          // Gone or unknown to this agent: a new session takes its place.
        } finally {
          this.loading = false;
        }
      }
      if (this.client !== client) return;
      if (this.sessionId === null) {
        this.patch({ messages: [] });
        settings = await this.new_session(client, folder);
      }
      this.patch({ settings: normalise_settings(settings) });
      await this.apply_saved(client);
      if (this.client === client) this.patch({ status: "ready" });
    } catch (reason) {
      if (this.client !== client) return;
      this.close();
      this.patch({ status: "error", error: error_text(reason) });
    }
  }

  // A new session in `folder`, kept as the last one; resolves to its options.
  private async new_session(client: AgentClient, folder: string): Promise<unknown> {
    const made = await client.request("session/new", { cwd: folder, mcpServers: [] });
    if (!is_object(made) || typeof made.sessionId !== "string") throw new Error("agent error");
    this.keep_session(made.sessionId);
    return made.configOptions;
  }

  // The options the user set before, where this session offers them and differs.
  private async apply_saved(client: AgentClient): Promise<void> {
    for (const [configId, value] of Object.entries(this.stored_settings())) {
      if (this.client !== client || !applicable(this.state.settings, configId, value)) continue;
      try {
        const answer = await client.request("session/set_config_option", {
          sessionId: this.sessionId,
          configId,
          value,
        });
        if (this.client === client && is_object(answer)) {
          this.patch({ settings: normalise_settings(answer.configOptions) });
        }
      } catch {
        // The agent keeps its own value.
      }
    }
  }

  private close(): void {
    const client = this.client;
    this.client = null;
    this.questions = [];
    this.loading = false;
    client?.close();
  }

  async restart(): Promise<void> {
    this.close();
    await this.start();
  }

  // ---- from the agent ------------------------------------------------------------------------

  private on_update(client: AgentClient, params: unknown): void {
    if (this.client !== client || !is_object(params)) return;
    const update = params.update;
    if (!is_object(update)) return;
    if (update.sessionUpdate === "config_option_update") {
      this.patch({ settings: normalise_settings(update.configOptions) });
      return;
    }
    this.set_messages((m) => apply_update(m, update, { loading: this.loading, new_id: () => message_id() }));
  }

  private on_permission(client: AgentClient, params: unknown): Promise<Outcome> {
    if (this.client !== client) return Promise.reject(new Error("closed"));
    const p = is_object(params) ? params : {};
    const call = is_object(p.toolCall) ? p.toolCall : {};
    const toolId = typeof call.toolCallId === "string" ? call.toolCallId : "";
    const options = permission_options(p.options);
    this.set_messages((m) =>
      upsert_tool(m, toolId, call, () => message_id(), (part) => ({ ...part, approval: { options } })),
    );
    return new Promise((answer) => this.questions.push({ toolId, answer }));
  }

  // ---- from the user -------------------------------------------------------------------------

  // Answers the tool's question with one of its options.
  answer(toolId: string, optionId: string): void {
    const i = this.questions.findIndex((q) => q.toolId === toolId);
    if (i < 0) return;
    const [question] = this.questions.splice(i, 1);
    this.set_messages((m) =>
      change_tool(m, toolId, (part) =>
        part.approval === undefined ? part : { ...part, approval: { ...part.approval, chosen: optionId } },
      ),
    );
    question?.answer({ outcome: "selected", optionId });
  }

  // Approves or rejects without naming an option: the first option of that kind.
  answer_kind(toolId: string, kind: "allow" | "reject"): void {
    const part = this.tool(toolId);
    const option = part?.approval?.options.find((o) => o.kind.startsWith(kind));
    if (option !== undefined) this.answer(toolId, option.optionId);
  }

  private tool(id: string): ToolPart | undefined {
    for (let m = this.state.messages.length - 1; m >= 0; m--) {
      for (const part of this.state.messages[m]?.parts ?? []) {
        if (part.type === "tool" && part.id === id) return part;
      }
    }
    return undefined;
  }

  // Stops the running prompt; every open question is answered "cancelled".
  cancel(): void {
    const client = this.client;
    if (client === null || this.sessionId === null) return;
    client.notify("session/cancel", { sessionId: this.sessionId });
    const open = this.questions.splice(0);
    for (const q of open) {
      this.set_messages((m) =>
        change_tool(m, q.toolId, (part) => {
          if (part.approval === undefined || part.approval.chosen !== undefined) return part;
          const rest = { ...part };
          delete rest.approval;
          return rest;
        }),
      );
      q.answer({ outcome: "cancelled" });
    }
  }

  async prompt(text: string): Promise<void> {
    const client = this.client;
    const s = this.state;
    if (client === null || s.status !== "ready" || s.running || text.trim() === "") return;
    this.patch({ messages: [...s.messages, text_message("user", text, message_id())], running: true });
    try {
      await client.request("session/prompt", { sessionId: this.sessionId, prompt: [{ type: "text", text }] });
    } catch (reason) {
      this.set_messages((m) => [...m, text_message("assistant", `⚠ ${error_text(reason)}`, message_id())]);
    } finally {
      this.patch({ running: false });
    }
  }

  async set_option(id: string, value: string): Promise<void> {
    const client = this.client;
    if (client === null || this.sessionId === null) return;
    try {
      const answer = await client.request("session/set_config_option", {
        sessionId: this.sessionId,
        configId: id,
        value,
      });
      if (this.client === client && is_object(answer)) {
        this.patch({ settings: normalise_settings(answer.configOptions) });
      }
      const stored = { ...this.stored_settings(), [id]: value };
      if (this.storage === undefined) write_settings(stored);
      else write_settings(stored, this.storage);
    } catch (reason) {
      console.warn(`couldn't set ${id}:`, error_text(reason));
    }
  }

  async new_chat(): Promise<void> {
    const client = this.client;
    const folder = this.state.folder;
    if (client === null || folder === null || this.state.running || this.state.status !== "ready") return;
    try {
      const settings = await this.new_session(client, folder);
      if (this.client !== client) return;
      this.patch({ messages: [], settings: normalise_settings(settings) });
      await this.apply_saved(client);
    } catch (reason) {
      console.warn("couldn't start a new chat:", error_text(reason));
    }
  }
}
