// The page's one chat, made when first asked for, and the hook that follows its state.
import { useSyncExternalStore } from "react";
import { ChatSession, type ChatState } from "./session";

let session: ChatSession | null = null;

export function the_chat(): ChatSession {
  session ??= new ChatSession();
  return session;
}

export function useChat<T>(pick: (s: ChatState) => T): T {
  const chat = the_chat();
  return useSyncExternalStore(chat.store.subscribe, () => pick(chat.store.get()));
}

// The chat's working folder, once its agent has started.
export const useChatFolder = (): string | null => useChat((s) => s.folder);
