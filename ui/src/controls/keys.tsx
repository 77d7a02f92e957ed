// Keycaps: the action key (icon and label, busy and disabled), the copy key and the metal play
// button.
import {
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
} from "react";
import { Icon, icon_of, type IconLike } from "./icons";

export type KeySize = "sm" | "md" | "lg";

export interface ActionKeyProps {
  icon?: IconLike;
  label?: ReactNode;
  onClick?: (e: MouseEvent<HTMLButtonElement>) => void;
  busy?: boolean;
  disabled?: boolean;
  size?: KeySize;
  // Pressed in: a toggle that is on.
  on?: boolean;
  // A destructive key waiting for its second press.
  armed?: boolean;
  // The label shows only while the key is hovered (the strip's keys).
  reveal?: boolean;
  title?: string;
  "aria-label"?: string;
  "aria-pressed"?: boolean;
  className?: string;
  type?: "button" | "submit";
}

export function ActionKey({
  icon,
  label,
  onClick,
  busy = false,
  disabled = false,
  size = "md",
  on = false,
  armed = false,
  reveal = false,
  title,
  className,
  type = "button",
  ...aria
}: ActionKeyProps) {
  const only_icon = label === undefined || label === null || label === "";
  const names = [
    "key",
    `key-${size}`,
    only_icon ? "key-icon" : "",
    busy ? "busy" : "",
    on ? "on" : "",
    armed ? "armed" : "",
    reveal ? "reveal" : "",
    className ?? "",
  ].filter(Boolean);
  return (
    <button
      type={type}
      className={names.join(" ")}
      onClick={onClick}
      disabled={disabled}
      title={title}
      aria-busy={busy || undefined}
      {...aria}
    >
      {icon !== undefined && (
        <span className={busy ? "key-glyph spin" : "key-glyph"}>{icon_of(icon)}</span>
      )}
      {!only_icon && <span className="key-label">{label}</span>}
    </button>
  );
}

// Writes text to the clipboard: the clipboard API, else, where the page's scheme is refused it,
// the older copy command on a hidden field. Resolves false when neither took the text.
export async function write_clipboard(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText !== undefined) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Refused: try the copy command below.
  }
  if (typeof document.execCommand !== "function") return false;
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.opacity = "0";
  document.body.appendChild(field);
  field.select();
  try {
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    field.remove();
  }
}

export const COPIED_MS = 1600;

export interface CopyButtonProps {
  text: string;
  label?: string;
  size?: KeySize;
  disabled?: boolean;
  className?: string;
}

export function CopyButton({
  text,
  label = "Copy",
  size = "md",
  disabled,
  className,
}: CopyButtonProps) {
  const [copied, set_copied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      clearTimeout(timer.current);
    };
  }, []);
  const copy = () => {
    void write_clipboard(text).then((ok) => {
      if (!ok || !live.current) return;
      set_copied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => set_copied(false), COPIED_MS);
    });
  };
  return (
    <ActionKey
      icon={copied ? "check" : "copy"}
      label={copied ? "Copied" : label}
      onClick={copy}
      size={size}
      disabled={disabled}
      className={className}
    />
  );
}

export type PlayState = "idle" | "cued" | "playing";

export interface MetalPlayButtonProps {
  state: PlayState;
  size?: number;
  onClick?: () => void;
  disabled?: boolean;
  // The words for the two states, for buttons that do something other than play.
  labels?: { active: string; rest: string };
  className?: string;
  children?: ReactNode;
}

export function MetalPlayButton({
  state,
  size = 56,
  onClick,
  disabled,
  labels,
  className,
  children,
}: MetalPlayButtonProps) {
  const playing = state === "playing";
  const label = playing ? (labels?.active ?? "Pause") : (labels?.rest ?? "Play");
  return (
    <button
      type="button"
      className={className === undefined ? `metal ${state}` : `metal ${state} ${className}`}
      style={{ "--size": `${size}px` } as CSSProperties}
      onClick={onClick}
      disabled={disabled}
      aria-label={label}
    >
      <span className="metal-cap">{children ?? <Icon name={playing ? "pause" : "play"} />}</span>
    </button>
  );
}
