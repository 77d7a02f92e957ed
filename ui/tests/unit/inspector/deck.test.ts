import { describe, expect, it } from "vitest";
import * as deck from "../../../src/inspector/deck";

describe("cue pads", () => {
  it.each([
    [{ altKey: false, shiftKey: false }, "press"],
    [{ altKey: false, shiftKey: true }, "move"],
    [{ altKey: true, shiftKey: false }, "delete"],
    [{ altKey: true, shiftKey: true }, "delete"],
  ])("a click with %o is %s", (mods, action) => {
    expect(deck.cue_action(mods)).toBe(action);
  });

  it.each<[boolean, boolean, string[]]>([
    [true, true, ["Move to playhead:move", "Delete:delete"]],
    [true, false, ["Set at playhead:move"]],
    [false, true, ["Delete:delete"]],
    [false, false, ["Set on the first beat:press"]],
  ])("the menu of a pad, loaded %s and set %s", (loaded, set, items) => {
    expect(deck.cue_menu(loaded, set).map((i) => `${i.label}:${i.action}`)).toEqual(items);
  });
});

describe("rating fader", () => {
  it.each([
    [0, 0],
    [-20, 0],
    [49, 1],
    [51, 1],
    [150, 3],
    [260, 5],
    [400, 5],
  ])("x %d over a 250 px fader at 10 reads %d", (x, value) => {
    expect(deck.fader_value(x, 10, 250)).toBe(value);
  });

  it.each<[string, string, number, number | null]>([
    ["ArrowRight", "ArrowRight", 4, 5],
    ["ArrowUp", "ArrowUp", 5, 5],
    ["ArrowLeft", "ArrowLeft", 1, 0],
    ["ArrowDown", "ArrowDown", 0, 0],
    ["Backspace", "Backspace", 3, 0],
    ["Delete", "Delete", 3, 0],
    ["3", "Digit3", 1, 3],
    ["&", "Digit1", 4, 1], // digits by position, whatever the layout types
    ["0", "Digit0", 4, 0],
    ["6", "Digit6", 4, null],
    ["a", "KeyA", 4, null],
  ])("%s (%s) from %d", (key, code, from, want) => {
    expect(deck.fader_key(key, code, from)).toBe(want);
  });

  it("lights the marks up to the value and clears at 0", () => {
    const marks = deck.ladder(2);
    expect(marks).toHaveLength(21);
    expect(marks.filter((m) => m.major)).toHaveLength(6);
    expect(marks.map((m) => m.lit).lastIndexOf(true)).toBe(8);
    expect(deck.ladder(0).some((m) => m.lit)).toBe(false);
    expect([deck.rating_of(0), deck.rating_of(4)]).toEqual([null, 4]);
    expect([deck.rating_text(0), deck.rating_text(3)]).toEqual(["Unrated", "3 of 5"]);
  });
});
