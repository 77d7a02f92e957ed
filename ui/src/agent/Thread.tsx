// The conversation: the user's messages as plain text, the agent's as Markdown with its tool
// calls as cards, and "…" while a prompt runs and the agent has written nothing yet.
import { memo, useLayoutEffect, useRef } from "react";
import { Markdown } from "./Markdown";
import { ToolCard } from "./ToolCard";
import type { Message, Thread as Messages } from "./thread";

interface MessageProps {
  message: Message;
  // The prompt runs and this message has no text yet.
  waiting: boolean;
  onAnswer: (toolId: string, optionId: string) => void;
}

const MessageView = memo(function MessageView({ message, waiting, onAnswer }: MessageProps) {
  if (message.role === "user") {
    return (
      <div className="chat-msg user" data-id={message.id}>
        <div className="chat-user-text">
          {message.parts.map((p, i) => (p.type === "text" ? <span key={i}>{p.text}</span> : null))}
        </div>
      </div>
    );
  }
  return (
    <div className="chat-msg assistant" data-id={message.id}>
      {message.parts.map((p, i) =>
        p.type === "text" ? (
          <Markdown key={i} text={p.text} />
        ) : (
          <ToolCard key={p.id === "" ? `#${i}` : p.id} part={p} onAnswer={onAnswer} />
        ),
      )}
      {waiting && <Pending />}
    </div>
  );
});

function Pending() {
  return (
    <div className="chat-pending" aria-label="Waiting for the answer">
      …
    </div>
  );
}

export interface ThreadProps {
  messages: Messages;
  running: boolean;
  onAnswer: (toolId: string, optionId: string) => void;
}

// How close to the end counts as "at the end": the thread then follows what comes in.
const FOLLOW_PX = 48;

export function Thread({ messages, running, onAnswer }: ThreadProps) {
  const box = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const last = messages[messages.length - 1];
  const no_text = (m: Message | undefined) => m === undefined || !m.parts.some((p) => p.type === "text");
  // Before the agent's first text of this prompt: a "…" after the user's message, or after the
  // agent's tool calls while it has written nothing else.
  const placeholder = running && (last === undefined || last.role === "user");
  const waiting_in_last = running && last?.role === "assistant" && no_text(last);

  useLayoutEffect(() => {
    const el = box.current;
    if (el !== null && following.current) el.scrollTop = el.scrollHeight;
  });

  return (
    <div
      ref={box}
      className="chat-thread"
      role="log"
      aria-live="polite"
      onScroll={(e) => {
        const el = e.currentTarget;
        following.current = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_PX;
      }}
    >
      <div className="chat-thread-inner">
        {messages.map((m) => (
          <MessageView
            key={m.id}
            message={m}
            waiting={m === last && waiting_in_last}
            onAnswer={onAnswer}
          />
        ))}
        {placeholder && (
          <div className="chat-msg assistant">
            <Pending />
          </div>
        )}
      </div>
    </div>
  );
}
