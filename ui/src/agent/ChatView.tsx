// The chat view: the conversation and the composer once the agent is ready, the status panel
// while it is not. Opening the view starts the agent when nothing has started it yet.
import { useCallback, useEffect, useSyncExternalStore } from "react";
import { the_chat } from "./chat";
import { Composer } from "./Composer";
import type { ChatSession } from "./session";
import { StatusPanel } from "./StatusPanel";
import { Thread } from "./Thread";
import "./chat.css";

export function ChatView({ session = the_chat() }: { session?: ChatSession }) {
  const state = useSyncExternalStore(session.store.subscribe, session.store.get);
  const { status, messages, running, error } = state;

  useEffect(() => {
    if (session.state.status === "off") void session.start();
  }, [session]);

  const answer = useCallback((tool: string, option: string) => session.answer(tool, option), [session]);
  const ready = status === "ready";
  const restart = () => void session.restart();
  return (
    <section className="chat" aria-label="Chat" data-status={status}>
      {(ready || messages.length > 0) && <Thread messages={messages} running={running} onAnswer={answer} />}
      {ready ? (
        <Composer
          ready={ready}
          running={running}
          onSend={(text) => void session.prompt(text)}
          onStop={() => session.cancel()}
        />
      ) : (
        <StatusPanel status={status} error={error} onRestart={restart} />
      )}
    </section>
  );
}
