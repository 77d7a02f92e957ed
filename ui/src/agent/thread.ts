// The conversation and how the agent's updates change it. Every change gives new arrays and
// objects along the path it touched and keeps the rest, so a view can tell by identity what
// changed.

export type PermissionKind = "allow-once" | "allow-always" | "reject-once" | "reject-always";

export interface PermissionOption {
  optionId: string;
  name: string;
  // One of PermissionKind for the agent's known kinds, else the agent's own word.
  kind: string;
}

export interface Approval {
  options: PermissionOption[];
  // The option the user picked.
  chosen?: string;
}

export type ToolStatus = "pending" | "in_progress" | "completed" | "failed";

export interface TextPart {
  type: "text";
  text: string;
}

export interface ToolPart {
  type: "tool";
  id: string;
  title: string;
  kind: string;
  status: string;
  output: string;
  approval?: Approval;
}

export type Part = TextPart | ToolPart;

export interface Message {
  id: string;
  role: "user" | "assistant";
  parts: Part[];
}

export type Thread = readonly Message[];

const KINDS: Record<string, PermissionKind> = {
  allow_once: "allow-once",
  allow_always: "allow-always",
  reject_once: "reject-once",
  reject_always: "reject-always",
};

const is_object = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

export function permission_kind(kind: unknown): string {
  if (typeof kind !== "string") return "";
  return Object.hasOwn(KINDS, kind) ? (KINDS[kind] as string) : kind;
}

export function permission_options(list: unknown): PermissionOption[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((o): PermissionOption[] => {
    if (!is_object(o) || typeof o.optionId !== "string") return [];
    return [
      {
        optionId: o.optionId,
        name: typeof o.name === "string" ? o.name : o.optionId,
        kind: permission_kind(o.kind),
      },
    ];
  });
}

// A tool call's output: the text of each "content" item and "{path}\n{newText}" of each diff.
export function tool_output(content: readonly unknown[]): string {
  return content
    .flatMap((item): string[] => {
      if (!is_object(item)) return [];
      if (item.type === "content") {
        const inner = item.content;
        return is_object(inner) && typeof inner.text === "string" ? [inner.text] : [];
      }
      if (item.type === "diff" && typeof item.path === "string") {
        return [`${item.path}\n${typeof item.newText === "string" ? item.newText : ""}`];
      }
      return [];
    })
    .join("\n");
}

// A tool part with the fields an update gives.
export function merge_tool(part: ToolPart, update: Record<string, unknown>): ToolPart {
  const next = { ...part };
  if (typeof update.title === "string") next.title = update.title;
  if (typeof update.kind === "string") next.kind = update.kind;
  if (typeof update.status === "string") next.status = update.status;
  if (Array.isArray(update.content)) next.output = tool_output(update.content);
  return next;
}

// Where the tool part with this id is: the latest message holding it.
function find_tool(thread: Thread, id: string): [number, number] | null {
  for (let m = thread.length - 1; m >= 0; m--) {
    const parts = (thread[m] as Message).parts;
    const p = parts.findIndex((part) => part.type === "tool" && part.id === id);
    if (p >= 0) return [m, p];
  }
  return null;
}

function replace_part(thread: Thread, m: number, p: number, part: Part): Message[] {
  const message = thread[m] as Message;
  const parts = message.parts.slice();
  parts[p] = part;
  const next = thread.slice();
  next[m] = { ...message, parts };
  return next;
}

// Adds a part to the last assistant message, starting one when the last message is not.
function add_to_assistant(thread: Thread, part: Part, new_id: () => string): Message[] {
  const last = thread[thread.length - 1];
  if (last?.role === "assistant") {
    const next = thread.slice();
    next[next.length - 1] = { ...last, parts: [...last.parts, part] };
    return next;
  }
  return [...thread, { id: new_id(), role: "assistant", parts: [part] }];
}

// Updates the tool part with this id, or adds one (untitled, kind "other", pending); then merges
// `update` and `change` into it.
export function upsert_tool(
  thread: Thread,
  id: string,
  update: Record<string, unknown>,
  new_id: () => string,
  change: (part: ToolPart) => ToolPart = (part) => part,
): Message[] {
  const at = find_tool(thread, id);
  if (at !== null) {
    const part = (thread[at[0]] as Message).parts[at[1]] as ToolPart;
    return replace_part(thread, at[0], at[1], change(merge_tool(part, update)));
  }
  const fresh: ToolPart = { type: "tool", id, title: "", output: "", kind: "other", status: "pending" };
  return add_to_assistant(thread, change(merge_tool(fresh, update)), new_id);
}

// Changes the tool part with this id; the thread itself when there is none.
export function change_tool(thread: Thread, id: string, change: (part: ToolPart) => ToolPart): Thread {
  const at = find_tool(thread, id);
  if (at === null) return thread;
  const part = (thread[at[0]] as Message).parts[at[1]] as ToolPart;
  return replace_part(thread, at[0], at[1], change(part));
}

function chunk_text(update: Record<string, unknown>): string | null {
  const content = update.content;
  return is_object(content) && content.type === "text" && typeof content.text === "string"
    ? content.text
    : null;
}

function add_agent_text(thread: Thread, text: string, new_id: () => string): Message[] {
  const last = thread[thread.length - 1];
  const tail = last?.parts[last.parts.length - 1];
  if (last?.role === "assistant" && tail?.type === "text") {
    return replace_part(thread, thread.length - 1, last.parts.length - 1, {
      type: "text",
      text: tail.text + text,
    });
  }
  return add_to_assistant(thread, { type: "text", text }, new_id);
}

function add_user_text(thread: Thread, text: string, new_id: () => string): Message[] {
  const last = thread[thread.length - 1];
  const tail = last?.parts[last.parts.length - 1];
  if (last?.role === "user" && tail?.type === "text") {
    return replace_part(thread, thread.length - 1, last.parts.length - 1, {
      type: "text",
      text: tail.text + text,
    });
  }
  return [...thread, { id: new_id(), role: "user", parts: [{ type: "text", text }] }];
}

export interface UpdateContext {
  // A session is being loaded: the agent replays the user's messages too.
  loading: boolean;
  new_id: () => string;
}

// The thread after one "session/update" (its "update" object); the same thread when the update
// does not concern it.
export function apply_update(thread: Thread, update: unknown, ctx: UpdateContext): Thread {
  if (!is_object(update)) return thread;
  switch (update.sessionUpdate) {
    case "user_message_chunk": {
      const text = chunk_text(update);
      return ctx.loading && text !== null ? add_user_text(thread, text, ctx.new_id) : thread;
    }
    case "agent_message_chunk": {
      const text = chunk_text(update);
      return text === null ? thread : add_agent_text(thread, text, ctx.new_id);
    }
    case "tool_call":
      return typeof update.toolCallId === "string"
        ? upsert_tool(thread, update.toolCallId, update, ctx.new_id)
        : thread;
    case "tool_call_update":
      return typeof update.toolCallId === "string"
        ? change_tool(thread, update.toolCallId, (part) => merge_tool(part, update))
        : thread;
    default:
      return thread;
  }
}

export function text_message(role: Message["role"], text: string, id: string): Message {
  return { id, role, parts: [{ type: "text", text }] };
}

// The part is waiting for the user to pick one of its options.
export const asking = (part: ToolPart): boolean =>
  part.approval !== undefined && part.approval.chosen === undefined;

export function rejected(part: ToolPart): boolean {
  const chosen = part.approval?.chosen;
  if (chosen === undefined) return false;
  return part.approval?.options.find((o) => o.optionId === chosen)?.kind.startsWith("reject") ?? false;
}
