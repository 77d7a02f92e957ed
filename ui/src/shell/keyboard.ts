// The page's keyboard map as a pure function: a key press and what the page shows now, in; the
// command to run, out (null: the key is not the page's, and keeps its usual meaning). Ctrl stands
// for the command key (Meta counts the same); keys named by position (A, T, F, the digits) are
// read from `code`, so Shift and Alt leave them as they are.
import type { Sheets } from "./state";

export interface KeyPress {
  key: string;
  code: string;
  meta: boolean;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  // Typed into a text field, text area or select.
  inField: boolean;
}

export interface KeyContext {
  // A sheet is open (settings, record, export): its keys are its own.
  sheetOpen: boolean;
  trackRows: number;
  selected: boolean;
  view: "all" | "inbox" | "flagged" | "crate" | "saved" | "recording" | "claude";
  // A crate or saved set is open (and exists).
  setOpen: boolean;
  // The open view is the deck recording's.
  deckRecordingOpen: boolean;
  recordingOnDeck: boolean;
  // The deck track is the player's track.
  loaded: boolean;
  // A track to press cues on: the loaded deck track, else the selected one.
  cueTrack: boolean;
}

export type KeyCommand =
  | { do: "step"; direction: 1 | -1 }
  | { do: "back" }
  | { do: "move"; by: 1 | -1 }
  | { do: "space" }
  | { do: "enter" }
  | { do: "arrow"; direction: 1 | -1; shift: boolean }
  | { do: "zoom"; factor: number }
  | { do: "add"; pick: boolean }
  | { do: "remove" }
  | { do: "timeline" }
  | { do: "append-clip" }
  | { do: "flag" }
  | { do: "notes" }
  | { do: "cue"; slot: 1 | 2 | 3 | 4; action: "press" | "move" | "delete" }
  | { do: "sidebar" }
  | { do: "export" }
  | { do: "new-crate" };

export function event_press(e: KeyboardEvent): KeyPress {
  const t = e.target as HTMLElement | null;
  const tag = t?.tagName;
  return {
    key: e.key,
    code: e.code,
    meta: e.metaKey,
    ctrl: e.ctrlKey,
    shift: e.shiftKey,
    alt: e.altKey,
    inField:
      tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || t?.isContentEditable === true,
  };
}

// Whether any sheet is open; the map then stays quiet, and the sheet handles Escape itself.
export function sheet_open(sheets: Sheets): boolean {
  return sheets.settings || sheets.record || sheets.export !== null;
}

// The keys that work everywhere, text fields and open sheets included.
export function global_command(k: KeyPress): KeyCommand | null {
  if (!(k.meta || k.ctrl) || k.alt) return null;
  if (k.code === "Backslash" || k.key === "\\") return { do: "sidebar" };
  if (k.code === "KeyE") return { do: "export" };
  if (k.code === "KeyN") return { do: "new-crate" };
  return null;
}

const DIGITS: Record<string, 1 | 2 | 3 | 4> = { Digit1: 1, Digit2: 2, Digit3: 3, Digit4: 4 };

export function page_command(k: KeyPress, c: KeyContext): KeyCommand | null {
  if (k.inField || c.sheetOpen) return null;
  if (k.meta || k.ctrl) {
    if (k.key === "ArrowRight") return { do: "step", direction: 1 };
    if (k.key === "ArrowLeft") return { do: "back" };
    return null;
  }
  switch (k.key) {
    case "j":
    case "ArrowDown":
      return c.trackRows > 0 ? { do: "move", by: 1 } : null;
    case "k":
    case "ArrowUp":
      return c.trackRows > 0 ? { do: "move", by: -1 } : null;
    case " ":
      return { do: "space" };
    case "Enter":
      return c.selected ? { do: "enter" } : null;
    case "ArrowLeft":
    case "ArrowRight":
      return c.recordingOnDeck || c.loaded
        ? { do: "arrow", direction: k.key === "ArrowRight" ? 1 : -1, shift: k.shift }
        : null;
    case "+":
    case "=":
      return { do: "zoom", factor: 1.25 };
    case "-":
      return { do: "zoom", factor: 0.8 };
    case "Backspace":
    case "Delete":
      return c.selected && (c.view === "crate" || c.view === "inbox") ? { do: "remove" } : null;
    case "n":
      return c.selected ? { do: "notes" } : null;
  }
  switch (k.code) {
    case "KeyA":
      return c.selected ? { do: "add", pick: k.shift } : null;
    case "KeyT":
      if (!c.setOpen) return null;
      if (!k.shift) return { do: "timeline" };
      return c.selected ? { do: "append-clip" } : null;
    case "KeyF":
      return c.selected ? { do: "flag" } : null;
  }
  const slot = DIGITS[k.code];
  if (slot !== undefined && c.cueTrack) {
    return { do: "cue", slot, action: k.alt ? "delete" : k.shift ? "move" : "press" };
  }
  return null;
}
