// The comment field. Its text is its own while it exists (a keystroke renders nothing else); saves
// go through the saver, which outlives the field.
import { useState, type KeyboardEvent } from "react";
import type { CommentSaver } from "./comment";

export interface CommentProps {
  trackId: number;
  notes: string | null;
  saver: CommentSaver;
}

// Made anew for each selected track (keyed by its id by the caller).
export function Comment({ trackId, notes, saver }: CommentProps) {
  const [text, set_text] = useState(() => saver.open(trackId, notes));
  const key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" || e.key === "Escape") {
      e.preventDefault();
      e.currentTarget.blur();
    }
  };
  return (
    <input
      id="notes"
      className="ins-notes"
      aria-label="Comment"
      placeholder="+ COMMENT"
      spellCheck={false}
      autoComplete="off"
      value={text}
      onChange={(e) => {
        set_text(e.target.value);
        saver.typed(trackId, e.target.value);
      }}
      onBlur={(e) => void saver.flush(trackId, e.target.value)}
      onKeyDown={key}
    />
  );
}
