// The tag tray: one toggle per tag, and a field for a new one.
import { memo, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Led } from "../controls";
import { tag_colour } from "../mix/mix";
import { tag_field_width, tag_to_add, tray_tags } from "./texts";

export interface TagTrayProps {
  tags: readonly string[];
  customTags: readonly string[];
  onToggle: (tag: string, on: boolean) => void;
}

export const TagTray = memo(function TagTray({ tags, customTags, onToggle }: TagTrayProps) {
  const [adding, set_adding] = useState(false);
  const shown = tray_tags(tags, customTags);
  return (
    <div className="ins-tags" role="group" aria-label="Tags">
      {shown.map((tag) => {
        const on = tags.includes(tag);
        return (
          <button key={tag} type="button" className={on ? "ins-tag on" : "ins-tag"} aria-pressed={on} onClick={() => onToggle(tag, !on)}>
            <Led on={on} color={tag_colour(tag)} />
            <span>{tag}</span>
          </button>
        );
      })}
      {adding ? (
        <NewTag
          onDone={(text) => {
            set_adding(false);
            const tag = text === null ? null : tag_to_add(text, tags);
            if (tag !== null) onToggle(tag, true);
          }}
        />
      ) : (
        <button type="button" className="ins-tag add" aria-label="New tag" onClick={() => set_adding(true)}>
          +
        </button>
      )}
    </div>
  );
});

function NewTag({ onDone }: { onDone: (text: string | null) => void }) {
  const [text, set_text] = useState("");
  const ended = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const end = (value: string | null) => {
    if (ended.current) return;
    ended.current = true;
    onDone(value);
  };
  const key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      end(text);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      end(null);
    }
  };
  return (
    <input
      ref={field}
      className="ins-tag-field"
      placeholder="new tag"
      aria-label="New tag"
      spellCheck={false}
      autoComplete="off"
      value={text}
      style={{ width: `${tag_field_width(text)}ch` }}
      onChange={(e) => set_text(e.target.value)}
      onKeyDown={key}
      onBlur={() => end(text)}
    />
  );
}
