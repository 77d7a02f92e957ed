// One tool call of the agent: a line with its status light and title that opens its output, and
// while it asks, one key per permission option.
import { memo, useState } from "react";
import { ActionKey, Caret, Led } from "../controls";
import { asking, rejected, type ToolPart } from "./thread";

export function status_colour(status: string): string | undefined {
  switch (status) {
    case "pending":
    case "in_progress":
      return "var(--warn)";
    case "completed":
      return "var(--ok)";
    case "failed":
      return "#ff4b3a";
    default:
      return undefined;
  }
}

export interface ToolCardProps {
  part: ToolPart;
  onAnswer: (toolId: string, optionId: string) => void;
}

export const ToolCard = memo(function ToolCard({ part, onAnswer }: ToolCardProps) {
  const waiting = asking(part);
  const [open, set_open] = useState<boolean | null>(null);
  // Open while it asks, so that what is asked is in view; the user's choice holds after that.
  const shown = open ?? waiting;
  const colour = status_colour(part.status);
  return (
    <div className="chat-tool" data-status={part.status} data-tool={part.id}>
      <button
        type="button"
        className="chat-tool-line"
        aria-expanded={shown}
        onClick={() => set_open(!shown)}
      >
        <Led on={colour !== undefined} color={colour} title={part.status} />
        <span className="chat-tool-title mono">{part.title === "" ? "Working" : part.title}</span>
        <span className={shown ? "chat-tool-caret open" : "chat-tool-caret"}>
          <Caret />
        </span>
      </button>
      {shown && part.output !== "" && <pre className="display chat-tool-output">{part.output}</pre>}
      {waiting && (
        <div className="chat-tool-keys">
          {part.approval?.options.map((o) => (
            <ActionKey
              key={o.optionId}
              size="sm"
              label={o.name}
              className={o.kind.startsWith("reject") ? "chat-reject" : "chat-allow"}
              onClick={() => onAnswer(part.id, o.optionId)}
            />
          ))}
        </div>
      )}
      {rejected(part) && <div className="chat-tool-rejected">Rejected</div>}
    </div>
  );
});
