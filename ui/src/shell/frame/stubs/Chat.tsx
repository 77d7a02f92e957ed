// Stand-in for the agent chat; nothing opens it in this build.
export function ChatView() {
  return <section className="stub-chat" aria-label="Chat" />;
}

export function ChatHeaderKeys() {
  return null;
}
