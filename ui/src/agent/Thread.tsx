// The conversation: the user's messages as plain text, the agent's as Markdown with its tool
// calls as cards, and "…" while a prompt runs and the agent has written nothing yet.
//
// A long conversation is drawn from its end: the last WINDOW messages, and WINDOW more each time
// the reader scrolls near the top of what is drawn. While the reader follows the end, what falls
// out of the window is no longer drawn.
import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";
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

export const WINDOW = 24;
// How close to the end counts as "at the end": the thread then follows what comes in.
const FOLLOW_PX = 48;
// How close to the top of what is drawn the earlier messages are drawn.
const EARLIER_PX = 600;

export function Thread({ messages, running, onAnswer }: ThreadProps) {
  const box = useRef<HTMLDivElement>(null);
  const top = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  // The first message drawn, and the length of the conversation it was worked out for.
  const [drawn, set_drawn] = useState(() => ({ length: messages.length, first: Math.max(0, messages.length - WINDOW) }));
  // The height of what was drawn before earlier messages were added above it.
  const before = useRef<number | null>(null);

  let start = drawn.first;
  if (drawn.length !== messages.length) {
    start = Math.min(start, messages.length);
    if (messages.length > drawn.length && following.current) start = Math.max(start, messages.length - WINDOW);
    set_drawn({ length: messages.length, first: start });
  }

  const last = messages[messages.length - 1];
  const no_text = (m: Message | undefined) => m === undefined || !m.parts.some((p) => p.type === "text");
  // Before the agent's first text of this prompt: a "…" after the user's message, or after the
  // agent's tool calls while it has written nothing else.
  const placeholder = running && (last === undefined || last.role === "user");
  const waiting_in_last = running && last?.role === "assistant" && no_text(last);

  useLayoutEffect(() => {
    const el = box.current;
    if (el === null) return;
    if (before.current !== null) {
      // Earlier messages were added above: what was in view stays in view.
      el.scrollTop += el.scrollHeight - before.current;
      before.current = null;
    } else if (following.current) {
      el.scrollTop = el.scrollHeight;
    }
  });

  useEffect(() => {
    const el = box.current;
    const mark = top.current;
    if (el === null || mark === null || start === 0 || typeof IntersectionObserver === "undefined") return;
    const near = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        near.disconnect();
        before.current = el.scrollHeight;
        set_drawn((d) => ({ ...d, first: Math.max(0, d.first - WINDOW) }));
      },
      { root: el, rootMargin: `${EARLIER_PX}px 0px 0px 0px` },
    );
    near.observe(mark);
    return () => near.disconnect();
  }, [start]);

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
        {start > 0 && <div ref={top} className="chat-earlier" aria-hidden="true" />}
        {messages.slice(start).map((m) => (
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
