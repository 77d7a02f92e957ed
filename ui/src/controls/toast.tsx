// The toast: one short message at a time near the bottom of the window. `show` can be called from
// anywhere (a command's rejection, a finished copy); the page mounts one <Toast /> that draws it.
import { useSyncExternalStore } from "react";
import { Icon } from "./icons";

export interface ToastState {
  text: string;
  error: boolean;
  serial: number;
}

export const TOAST_MS = 2600;
export const ERROR_TOAST_MS = 4500;

let current: ToastState | null = null;
let serial = 0;
let timer: ReturnType<typeof setTimeout> | undefined;
const listeners = new Set<() => void>();

function set_current(next: ToastState | null) {
  current = next;
  for (const l of [...listeners]) l();
}

// Replaces the toast shown and starts its time anew.
export function show(text: string, error = false): void {
  clearTimeout(timer);
  serial += 1;
  set_current({ text, error, serial });
  timer = setTimeout(() => set_current(null), error ? ERROR_TOAST_MS : TOAST_MS);
}

// The usual way to report a rejected command: its text in an error toast.
export function show_error(reason: unknown): void {
  show(
    typeof reason === "string" ? reason : reason instanceof Error ? reason.message : String(reason),
    true,
  );
}

export function shown_toast(): ToastState | null {
  return current;
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function Toast() {
  const toast = useSyncExternalStore(subscribe, shown_toast, shown_toast);
  return (
    <div className="toast-slot" role="status" aria-live="polite">
      {toast !== null && (
        <div key={toast.serial} className={toast.error ? "toast error" : "toast"}>
          {!toast.error && <Icon name="check" className="toast-check" />}
          <span>{toast.text}</span>
        </div>
      )}
    </div>
  );
}
