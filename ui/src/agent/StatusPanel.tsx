// What the chat shows while its agent is not ready: starting, stopped, or failed to start.
import { ActionKey } from "../controls";
import type { ChatState } from "./session";

export function status_title(status: ChatState["status"]): string {
  if (status === "exited") return "CLAUDE STOPPED";
  if (status === "error") return "COULDN'T START CLAUDE";
  return "STARTING CLAUDE…";
}

export function StatusPanel({ status, error, onRestart }: Pick<ChatState, "status" | "error"> & { onRestart: () => void }) {
  const starting = status === "off" || status === "starting";
  return (
    <div className="chat-status-wrap">
      <div className="display chat-status" role="status">
        <div className={starting ? "doto chat-status-title busy" : "doto chat-status-title"}>{status_title(status)}</div>
        {status === "error" && error !== null && <p className="chat-status-error">{error}</p>}
        {!starting && <ActionKey label="Restart" onClick={onRestart} />}
      </div>
    </div>
  );
}
