// Where the user writes: one growing text area (Enter sends, Shift+Enter starts a new line) and
// the key that sends, or stops the running prompt.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { ActionKey } from "../controls";
import { ChatIcon } from "./icons";

export interface ComposerProps {
  ready: boolean;
  running: boolean;
  onSend: (text: string) => void;
  onStop: () => void;
}

const MAX_HEIGHT = 180;

export function Composer({ ready, running, onSend, onStop }: ComposerProps) {
  const [text, set_text] = useState("");
  const field = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (ready) field.current?.focus();
  }, [ready]);

  useLayoutEffect(() => {
    const el = field.current;
    if (el === null) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(MAX_HEIGHT, el.scrollHeight)}px`;
  }, [text]);

  const send = () => {
    if (!ready || running || text.trim() === "") return;
    onSend(text);
    set_text("");
  };

  const key = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    send();
  };

  return (
    <div className="chat-composer">
      <textarea
        ref={field}
        className="chat-field"
        rows={1}
        value={text}
        placeholder="Paste a tracklist or a link, or ask anything"
        aria-label="Message"
        disabled={!ready}
        onChange={(e) => set_text(e.target.value)}
        onKeyDown={key}
      />
      {running ? (
        <ActionKey className="chat-send" icon={<ChatIcon name="stop" />} aria-label="Stop" disabled={!ready} onClick={onStop} />
      ) : (
        <ActionKey className="chat-send" icon={<ChatIcon name="send" />} aria-label="Send" disabled={!ready} onClick={send} />
      )}
    </div>
  );
}
