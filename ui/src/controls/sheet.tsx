// A sheet: a card over the dimmed, blurred page, with its head (a title and the "ESC" hint).
// Escape, a click on "ESC" and a press on the scrim outside the card close it.
import { useEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";

export interface SheetProps {
  label: string;
  title: ReactNode;
  width: number;
  onClose: () => void;
  children: ReactNode;
  className?: string;
}

export function Sheet({ label, title, width, onClose, children, className }: SheetProps) {
  const card = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      e.stopPropagation();
      close.current();
    };
    // Bubbling, so that an open picker or menu inside takes its Escape first.
    window.addEventListener("keydown", key);
    // The card takes the focus unless a control inside it took it first (a picker that opens
    // at once).
    if (!card.current?.contains(document.activeElement)) card.current?.focus();
    return () => window.removeEventListener("keydown", key);
  }, []);

  return createPortal(
    <div
      className="scrim"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close.current();
      }}
    >
      <div
        ref={card}
        className={className === undefined ? "sheet" : `sheet ${className}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        style={{ width }}
      >
        <div className="sheet-head">
          <h2 className="sheet-title">{title}</h2>
          <button type="button" className="esc" onClick={() => close.current()}>
            ESC
          </button>
        </div>
        {children}
      </div>
    </div>,
    document.body,
  );
}
