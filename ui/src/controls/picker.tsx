// The dropdown picker: a button that opens a list of options in groups, driven by the keys on the
// button (the focus never leaves it) and by the mouse.
import {
  memo,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { menu_shown } from "../bridge/connection";
import { Caret, icon_of, type IconLike } from "./icons";
import { Led } from "./lights";

export interface PickerOption {
  // The empty value stands for "all" or "none".
  value: string;
  label?: string;
  color?: string;
  led?: string;
  icon?: IconLike;
  disabled?: boolean;
}

export interface PickerGroup {
  label?: string;
  columns?: number;
  options: PickerOption[];
}

export interface PickerProps {
  label: string;
  value: string;
  groups: PickerGroup[];
  onChange: (value: string) => void;
  doto?: boolean;
  allLabel?: string;
  display?: string;
  onOpen?: () => void;
  icon?: ReactNode;
  noAll?: boolean;
  startOpen?: boolean;
  onClose?: () => void;
  // Given, the picker chooses several values: the list stays open on each but "all".
  selected?: readonly string[];
  disabled?: boolean;
  className?: string;
  // Drawn inside the button after the text (a light that belongs to the choice, say).
  children?: ReactNode;
}

const LIST_GAP = 6;
const LIST_MARGIN = 8;
const LIST_MAX_HEIGHT = "min(480px, 60vh)";

interface Entry {
  option: PickerOption;
  columns: number;
}

// The groups as shown, "all" first unless left out.
export function shown_groups(
  groups: PickerGroup[],
  noAll: boolean,
  allLabel: string,
): PickerGroup[] {
  return noAll ? groups : [{ options: [{ value: "", label: allLabel }] }, ...groups];
}

// Where a key moves the active option among `entries`, or null when the key does not move it.
export function moved_index(entries: readonly Entry[], active: number, key: string): number | null {
  if (entries.length === 0) return null;
  const columns = entries[active]?.columns ?? 1;
  let next: number;
  if (key === "ArrowDown") next = active + columns;
  else if (key === "ArrowUp") next = active - columns;
  else if (key === "ArrowRight" || key === "ArrowLeft") {
    if (columns <= 1) return active;
    next = active + (key === "ArrowRight" ? 1 : -1);
  } else return null;
  return Math.min(entries.length - 1, Math.max(0, next));
}

interface OptionRowProps {
  id: string;
  index: number;
  option: PickerOption;
  active: boolean;
  chosen: boolean;
  onHover: (index: number) => void;
  onChoose: (index: number) => void;
}

const OptionRow = memo(function OptionRow({
  id,
  index,
  option,
  active,
  chosen,
  onHover,
  onChoose,
}: OptionRowProps) {
  const names = [
    "picker-option",
    active ? "active" : "",
    chosen ? "chosen" : "",
    option.disabled ? "disabled" : "",
  ];
  return (
    <div
      id={id}
      data-index={index}
      className={names.filter(Boolean).join(" ")}
      role="option"
      aria-selected={chosen}
      aria-disabled={option.disabled || undefined}
      onMouseEnter={() => onHover(index)}
      onClick={() => onChoose(index)}
    >
      {option.led !== undefined && <Led on color={option.led} />}
      {option.icon !== undefined && (
        <span className="picker-option-icon">{icon_of(option.icon)}</span>
      )}
      <span style={option.color === undefined ? undefined : { color: option.color }}>
        {option.label ?? option.value}
      </span>
    </div>
  );
});

export function Picker({
  label,
  value,
  groups,
  onChange,
  doto = false,
  allLabel = "All",
  display,
  onOpen,
  icon,
  noAll = false,
  startOpen = false,
  onClose,
  selected,
  disabled = false,
  className,
  children,
}: PickerProps) {
  const multi = selected !== undefined;
  const shown = useMemo(() => shown_groups(groups, noAll, allLabel), [groups, noAll, allLabel]);
  const entries = useMemo<Entry[]>(
    () =>
      shown.flatMap((g) =>
        g.options.map((option) => ({ option, columns: Math.max(1, Math.floor(g.columns ?? 1)) })),
      ),
    [shown],
  );
  const is_chosen = (v: string) => (multi ? selected.includes(v) : v === value);

  const [open, set_open] = useState(false);
  const [active, set_active] = useState(-1);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const id = useId();
  const callbacks = useRef({ onOpen, onClose });
  callbacks.current = { onOpen, onClose };

  const start = useCallback(() => {
    const chosen = entries.findIndex((e) =>
      multi ? selected.includes(e.option.value) : e.option.value === value,
    );
    set_active(chosen >= 0 ? chosen : entries.length > 0 ? 0 : -1);
    set_open(true);
    callbacks.current.onOpen?.();
  }, [entries, multi, selected, value]);

  const close = useCallback(() => {
    set_open(false);
    callbacks.current.onClose?.();
  }, []);

  // Opened as soon as it is shown, with the focus on the button.
  const started = useRef(false);
  useEffect(() => {
    if (!startOpen || started.current) return;
    started.current = true;
    button.current?.focus();
    start();
  }, [startOpen, start]);

  // An open list is a menu: no tooltip covers it (told within the commit, as for the menu).
  useLayoutEffect(() => {
    if (!open) return;
    menu_shown(true);
    return () => menu_shown(false);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const press = (e: MouseEvent) => {
      const target = e.target as Node;
      if (root.current?.contains(target) || list.current?.contains(target)) return;
      close();
    };
    document.addEventListener("mousedown", press, true);
    return () => document.removeEventListener("mousedown", press, true);
  }, [open, close]);

  useEffect(() => {
    if (!open || active < 0) return;
    const el = list.current?.querySelector<HTMLElement>(`[data-index="${active}"]`);
    el?.scrollIntoView?.({ block: "nearest" });
  }, [open, active]);

  // The list is drawn at the end of the document and placed on the window, so no scrolling
  // panel, contained box or sheet around the picker clips or moves it:
  // under the button, or over it when there is more room there, and inside the window's edges.
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const el = list.current;
      const anchor = button.current;
      if (el === null || anchor === null) return;
      const at = anchor.getBoundingClientRect();
      const room_below = window.innerHeight - at.bottom - LIST_GAP - LIST_MARGIN;
      const room_above = at.top - LIST_GAP - LIST_MARGIN;
      el.style.maxHeight = "";
      const height = el.offsetHeight;
      const below = height <= room_below || room_below >= room_above;
      const room = Math.max(0, below ? room_below : room_above);
      el.style.maxHeight = `min(${LIST_MAX_HEIGHT}, ${room}px)`;
      const shown = Math.min(height, room);
      const left = Math.min(at.left, window.innerWidth - el.offsetWidth - LIST_MARGIN);
      el.style.left = `${Math.max(LIST_MARGIN, left)}px`;
      el.style.top = `${below ? at.bottom + LIST_GAP : at.top - LIST_GAP - shown}px`;
      el.style.minWidth = `max(${at.width}px, 180px)`;
    };
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open]);

  const choose = (index: number) => {
    const entry = entries[index];
    if (entry === undefined || entry.option.disabled) return;
    onChange(entry.option.value);
    if (!multi || entry.option.value === "") close();
  };

  // The rows get one function for the whole life of the picker, so that a key re-renders only
  // the two rows whose state it changes.
  const chooser = useRef(choose);
  chooser.current = choose;
  const choose_index = useCallback((i: number) => chooser.current(i), []);

  const key = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (!open) {
      if (["ArrowDown", "ArrowUp", "Enter", " "].includes(e.key)) {
        e.preventDefault();
        e.stopPropagation();
        start();
      }
      return;
    }
    if (e.key === "Tab") {
      close();
      return;
    }
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
      return;
    }
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      e.stopPropagation();
      choose(active);
      return;
    }
    const next = moved_index(entries, active, e.key);
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    set_active(next);
  };

  const chosen = entries.find((e) => e.option.value === value)?.option;
  const text = display ?? chosen?.label ?? chosen?.value ?? value;
  const set = value !== "";
  const text_style: CSSProperties | undefined =
    set && chosen?.color !== undefined ? { color: chosen.color } : undefined;

  let index = 0;
  return (
    <div ref={root} className={className === undefined ? "picker" : `picker ${className}`}>
      <button
        ref={button}
        type="button"
        className={open ? "picker-button open" : "picker-button"}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={label}
        aria-controls={open ? `${id}-list` : undefined}
        aria-activedescendant={open && active >= 0 ? `${id}-${active}` : undefined}
        disabled={disabled}
        onClick={() => (open ? close() : start())}
        onKeyDown={key}
        // The space bar's click would come on its release and close what its press opened.
        onKeyUp={(e) => e.key === " " && e.preventDefault()}
      >
        {icon !== undefined ? (
          <span className="picker-icon">{icon}</span>
        ) : (
          <span className="picker-label">{label}</span>
        )}
        <span className={doto && set ? "picker-text doto" : "picker-text"} style={text_style}>
          {text}
        </span>
        {children}
        <Caret />
      </button>
      {open &&
        createPortal(
          <div
            ref={list}
            id={`${id}-list`}
            className="picker-list"
            role="listbox"
            aria-label={label}
            aria-multiselectable={multi || undefined}
            // The focus stays on the button; presses and clicks in the list stay in the picker.
            onMouseDown={(e) => {
              e.preventDefault();
              e.stopPropagation();
            }}
            onClick={(e) => e.stopPropagation()}
          >
            {shown.map((group, g) => (
              <div key={g} className="picker-group" role="group" aria-label={group.label}>
                {group.label !== undefined && group.label !== "" && (
                  <div className="picker-head" aria-hidden="true">
                    {group.label}
                  </div>
                )}
                <div
                  className="picker-options"
                  style={{
                    gridTemplateColumns: `repeat(${Math.max(1, Math.floor(group.columns ?? 1))}, minmax(0, 1fr))`,
                  }}
                >
                  {group.options.map((option) => {
                    const i = index++;
                    return (
                      <OptionRow
                        key={i}
                        id={`${id}-${i}`}
                        index={i}
                        option={option}
                        active={i === active}
                        chosen={is_chosen(option.value)}
                        onHover={set_active}
                        onChoose={choose_index}
                      />
                    );
                  })}
                </div>
              </div>
            ))}
          </div>,
          document.body,
        )}
    </div>
  );
}
