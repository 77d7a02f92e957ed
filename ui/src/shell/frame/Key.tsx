// A plain keycap: a label with an optional hint, pressed or lit. The shared keycaps replace it.
import type { ReactNode } from "react";

export function Key(props: {
  label: ReactNode;
  hint?: string;
  aria?: string;
  title?: string;
  pressed?: boolean;
  lit?: boolean;
  disabled?: boolean;
  big?: boolean;
  onClick?: () => void;
}) {
  return (
    <button
      type="button"
      className={`shell-key${props.lit ? " lit" : ""}${props.big ? " big" : ""}`}
      aria-label={props.aria}
      aria-pressed={props.pressed}
      title={props.title}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <span className="shell-key-label">{props.label}</span>
      {props.hint !== undefined && <span className="shell-key-hint">{props.hint}</span>}
    </button>
  );
}
