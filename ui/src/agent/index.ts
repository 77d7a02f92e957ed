// The agent chat, for the page's frame.
export { ChatView } from "./ChatView";
export { ChatHeaderKeys } from "./ChatHeaderKeys";
export { ChatEntry } from "./entry";
export { useChatFolder } from "./chat";
