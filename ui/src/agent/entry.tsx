// The chat's only way in, for tests: no control of the page opens it. In the program's window,
// with the shell's test switch "chat" on, `window.__TAVIK_TEST__.open_chat()` opens the view and
// `chat_state()` reads it; in the browser preview the URL parameter "chat" opens it at start
// and offers the same two functions.
import { useEffect } from "react";
import { HAS_BRIDGE, test_switches } from "../bridge/connection";
import { usePageController } from "../shell";
import { the_chat } from "./chat";
import type { ChatState } from "./session";

export interface ChatTestHooks {
  open_chat(): void;
  // A copy of the chat's state.
  chat_state(): ChatState;
}

declare global {
  interface Window {
    __TAVIK_TEST__?: Readonly<ChatTestHooks>;
  }
}

export function chat_entry_wanted(search: string = window.location.search): boolean {
  if (HAS_BRIDGE) return test_switches().chat === true;
  return new URLSearchParams(search).has("chat");
}

export function ChatEntry() {
  const page = usePageController();
  useEffect(() => {
    if (!chat_entry_wanted()) return;
    const open = () => page.set_view({ kind: "claude" });
    const hooks: ChatTestHooks = Object.freeze({
      open_chat: open,
      chat_state: () => JSON.parse(JSON.stringify(the_chat().state)) as ChatState,
    });
    window.__TAVIK_TEST__ = hooks;
    if (!HAS_BRIDGE) open();
    return () => {
      if (window.__TAVIK_TEST__ === hooks) delete window.__TAVIK_TEST__;
    };
  }, [page]);
  return null;
}
