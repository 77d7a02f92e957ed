// The deck row's rules: the play button's state, the cue pads' actions and menus, and the rating
// fader's value from the pointer and the keys.

export type CueAction = "press" | "move" | "delete";

export const CUE_COLOURS = ["#FF6A2B", "#5EC8FF", "#3DDC84", "#C98AF5"] as const;

export const CUE_TOOLTIP = "Shift-click: move to the playhead · Alt-click: delete";

export function play_state(loaded: boolean, playing: boolean): "idle" | "cued" | "playing" {
  if (!loaded) return "idle";
  return playing ? "playing" : "cued";
}

// A click on a pad: Alt deletes, Shift moves the cue to the playhead, else the pad is pressed.
export function cue_action(mods: { altKey: boolean; shiftKey: boolean }): CueAction {
  if (mods.altKey) return "delete";
  if (mods.shiftKey) return "move";
  return "press";
}

export function cue_label(slot: number, set: boolean): string {
  return set ? `Jump to cue ${slot}` : `Set cue ${slot}`;
}

export interface CueMenuItem {
  label: string;
  action: CueAction;
}

// The pad's right-click menu below its heading "CUE {n}".
export function cue_menu(loaded: boolean, set: boolean): CueMenuItem[] {
  const items: CueMenuItem[] = [];
  if (loaded) items.push({ label: set ? "Move to playhead" : "Set at playhead", action: "move" });
  if (set) items.push({ label: "Delete", action: "delete" });
  if (!set && !loaded) items.push({ label: "Set on the first beat", action: "press" });
  return items;
}

// The fader's value under the pointer, 0 to 5.
export function fader_value(x: number, left: number, width: number): number {
  if (!(width > 0)) return 0;
  return Math.round(Math.min(1, Math.max(0, (x - left) / width)) * 5);
}

// The fader's value after a key (arrows by meaning, digits by key position), or null when the key
// is not the fader's.
export function fader_key(key: string, code: string, value: number): number | null {
  switch (key) {
    case "ArrowRight":
    case "ArrowUp":
      return Math.min(5, value + 1);
    case "ArrowLeft":
    case "ArrowDown":
      return Math.max(0, value - 1);
    case "Backspace":
    case "Delete":
      return 0;
  }
  const digit = /^Digit([0-5])$/.exec(code);
  return digit === null ? null : Number(digit[1]);
}

// The rating sent for a fader value: 0 clears.
export function rating_of(value: number): number | null {
  return value === 0 ? null : value;
}

export interface Mark {
  major: boolean;
  lit: boolean;
}

// One of the two ladders of 21 marks at 5 % steps; marks up to value × 4 are lit when rated.
export function ladder(value: number): Mark[] {
  return Array.from({ length: 21 }, (_, i) => ({
    major: i % 4 === 0,
    lit: value > 0 && i <= value * 4,
  }));
}

export function rating_text(value: number): string {
  return value === 0 ? "Unrated" : `${value} of 5`;
}
