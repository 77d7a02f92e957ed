// The inline name field of a new or renamed crate, folder or recording. It ends once: with the
// trimmed text on Enter or when it loses focus, with null when that is blank or on Escape.
import { useEffect, useRef, type KeyboardEvent } from "react";

export interface NameInputProps {
  initial?: string;
  placeholder?: string;
  // Drawn indented, inside a folder.
  nested?: boolean;
  onDone: (name: string | null) => void;
}

export function NameInput({ initial = "", placeholder, nested = false, onDone }: NameInputProps) {
  const field = useRef<HTMLInputElement>(null);
  const ended = useRef(false);
  const done = useRef(onDone);
  done.current = onDone;

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  const end = (name: string | null) => {
    if (ended.current) return;
    ended.current = true;
    const trimmed = name?.trim() ?? "";
    done.current(trimmed === "" ? null : trimmed);
  };

  const key = (e: KeyboardEvent<HTMLInputElement>) => {
    // The field's keys are its own: none of them reaches the page's shortcuts.
    e.stopPropagation();
    if (e.key === "Enter") {
      e.preventDefault();
      end(e.currentTarget.value);
    } else if (e.key === "Escape") {
      e.preventDefault();
      end(null);
    }
  };

  return (
    <input
      ref={field}
      className={nested ? "name-input nested" : "name-input"}
      defaultValue={initial}
      placeholder={placeholder}
      aria-label={placeholder || "Name"}
      spellCheck={false}
      autoComplete="off"
      onKeyDown={key}
      onBlur={(e) => end(e.currentTarget.value)}
    />
  );
}
