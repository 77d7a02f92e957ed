// The "View" picker: the list is the only view there is; "Canvas" is shown, disabled, and the
// choice changes nothing.
import { useEffect, useRef, useState } from "react";

const OPTIONS = [
  { value: "list", label: "List", disabled: false },
  { value: "canvas", label: "Canvas", disabled: true },
];

export function ViewPicker() {
  const [open, set_open] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) set_open(false);
    };
    window.addEventListener("pointerdown", away);
    return () => window.removeEventListener("pointerdown", away);
  }, [open]);
  return (
    <div className="shell-picker" ref={box}>
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label="View"
        onClick={() => set_open(!open)}
        onKeyDown={(e) => e.key === "Escape" && set_open(false)}
      >
        <span className="shell-picker-label">VIEW</span> List
      </button>
      {open && (
        <ul role="listbox" aria-label="View">
          {OPTIONS.map((o) => (
            <li
              key={o.value}
              role="option"
              aria-selected={o.value === "list"}
              aria-disabled={o.disabled}
              className={o.disabled ? "disabled" : ""}
              onClick={() => !o.disabled && set_open(false)}
            >
              {o.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
