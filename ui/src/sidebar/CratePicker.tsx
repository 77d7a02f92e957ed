// The crate picker: a small search box beside a track's row for putting the track into any crate
// or a new one.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { LibraryState } from "../bridge/records";
import { Icon, Led } from "../controls";
import type { Prefs } from "../prefs/prefs";
import * as ops from "./ops";
import { picker_place, picker_rows, step_active, type PickerRow } from "./picker";
import { a_target, crate_label, is_member } from "./tree";

export interface CratePickerProps {
  trackId: number;
  // The element id of the track's row, when it is shown.
  anchor: string | null;
  library: LibraryState;
  prefs: Prefs;
  env: ops.CrateEnv;
  onClose: () => void;
}

export function CratePicker({ trackId, anchor, library, prefs, env, onClose }: CratePickerProps) {
  const [text, set_text] = useState("");
  const [active, set_active] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  const [place] = useState(() => {
    const row = anchor === null ? null : document.getElementById(anchor);
    const rect = row?.getBoundingClientRect() ?? null;
    const shown = rect !== null && rect.height > 0;
    return picker_place(shown ? { left: rect.left, bottom: rect.bottom } : null, window.innerWidth, window.innerHeight);
  });

  const target = a_target(library.crates, prefs.target);
  const rows = useMemo(
    () => picker_rows(library.crates, library.folders, target?.id ?? null, text),
    [library.crates, library.folders, target, text],
  );
  const current = Math.min(active, Math.max(0, rows.length - 1));

  useLayoutEffect(() => field.current?.focus(), []);
  useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (box.current !== null && !box.current.contains(e.target as Node)) close.current();
    };
    document.addEventListener("mousedown", outside, true);
    return () => document.removeEventListener("mousedown", outside, true);
  }, []);

  const choose = (row: PickerRow | undefined) => {
    if (row === undefined) return;
    close.current();
    if (row.kind === "new") void ops.new_crate_with(env, row.name, trackId);
    else void ops.toggle_member(env, row.crate.id, trackId, !is_member(row.crate, trackId));
  };

  const key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      set_active(step_active(current, e.key === "ArrowDown" ? 1 : -1, rows.length));
    } else if (e.key === "Enter") {
      e.preventDefault();
      choose(rows[current]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close.current();
    }
  };

  return (
    <div
      ref={box}
      className="crate-picker"
      role="dialog"
      aria-label="Add to crate"
      style={{ left: place.left, top: place.top }}
    >
      <input
        ref={field}
        className="cp-field"
        value={text}
        placeholder="Add to crate…"
        aria-label="Crate"
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => {
          set_text(e.target.value);
          set_active(0);
        }}
        onKeyDown={key}
      />
      {rows.length === 0 ? (
        <p className="cp-empty">No crates yet. Type a name.</p>
      ) : (
        <ul className="cp-rows" role="listbox" aria-label="Crates">
          {rows.map((row, i) => {
            const names = i === current ? "cp-row active" : "cp-row";
            if (row.kind === "new") {
              return (
                <li
                  key="new"
                  className={`${names} new`}
                  role="option"
                  aria-selected={i === current}
                  onMouseEnter={() => set_active(i)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(row)}
                >
                  <span className="cp-plus">
                    <Icon name="plus" />
                  </span>
                  <span className="cp-name">New crate “{row.name}”</span>
                </li>
              );
            }
            const is_target = target?.id === row.crate.id;
            return (
              <li
                key={row.crate.id}
                className={names}
                role="option"
                aria-selected={i === current}
                onMouseEnter={() => set_active(i)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(row)}
              >
                <Led on={is_member(row.crate, trackId)} color="var(--warn)" />
                <span className="cp-name">
                  {row.folder !== null && <span className="cp-folder">{row.folder.name} / </span>}
                  {crate_label(row.crate.name)}
                </span>
                <button
                  type="button"
                  className={is_target ? "cp-target on" : "cp-target"}
                  aria-label={is_target ? "Default for A" : "Make the default for A"}
                  aria-pressed={is_target}
                  title={is_target ? "A adds here" : "Make A add here"}
                  onClick={(e) => {
                    e.stopPropagation();
                    ops.set_target(env, row.crate.id);
                  }}
                >
                  <Icon name="target" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
