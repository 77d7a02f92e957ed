// The one connection to the back end: the window shell's bridge object when the page runs in the
// program's window, otherwise a stand-in installed at start-up (the browser preview).

export type Unlisten = () => void;

// What the window shell defines on `window.__TAVIK_IPC__`, and what a stand-in implements.
export interface Backend {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  chooseFolder(title: string): Promise<string | null>;
}

export interface ShellBridge extends Backend {
  // Test switches set by the program's LUMBRA_TEST_ variables; absent or empty otherwise.
  readonly test?: Readonly<Record<string, unknown>>;
  // The user's home folder ("" when the program knows none).
  readonly home?: string;
  // Lets the window follow the pointer while its button stays pressed (a drag of the strip).
  dragWindow?(): void;
  // A menu of the page opened or closed: while one is open the window shows no tooltip.
  menuShown?(open: boolean): void;
}

declare global {
  interface Window {
    __TAVIK_IPC__?: ShellBridge;
  }
}

const shell: ShellBridge | undefined =
  typeof window === "undefined" ? undefined : window.__TAVIK_IPC__;

// Whether the window shell's bridge was there when the script started. Decided once: the bridge
// is injected before any script of the page runs, or not at all.
export const HAS_BRIDGE: boolean = shell !== undefined;

let current: Backend | undefined = shell;

// Installs the stand-in the page talks to when there is no bridge.
export function install_backend(backend: Backend): void {
  current = backend;
}

export function backend(): Backend {
  if (current === undefined) throw "no back end";
  return current;
}

// The user's home folder as the shell names it; none without the bridge.
export function home_folder(): string | null {
  return shell?.home || null;
}

// Starts moving the window with the pointer, as a press on a title bar does; nothing without the
// bridge (a browser's window is the browser's).
export function drag_window(): void {
  shell?.dragWindow?.();
}

// Tells the window a menu opened or closed, so that no tooltip of what lies beside the pointer
// covers the menu.
export function menu_shown(open: boolean): void {
  shell?.menuShown?.(open);
}

// The shell's test switches (empty without the bridge).
export function test_switches(): Readonly<Record<string, unknown>> {
  return shell?.test ?? {};
}

// A rejection reaches callers as the back end's text, whatever shape the bridge gave it.
export function error_text(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "object" && reason !== null && "error" in reason) {
    const text = (reason as { error: unknown }).error;
    if (typeof text === "string") return text;
  }
  return String(reason);
}

export async function call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  try {
    return (await backend().invoke(cmd, args)) as T;
  } catch (reason) {
    throw error_text(reason);
  }
}
