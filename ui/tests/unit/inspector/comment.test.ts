import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommentSaver } from "../../../src/inspector/comment";

let saves: Array<[number, string]>;
let answer: boolean;
let saver: CommentSaver;

beforeEach(() => {
  vi.useFakeTimers();
  saves = [];
  answer = true;
  saver = new CommentSaver(async (id, text) => {
    saves.push([id, text]);
    return answer;
  });
});
afterEach(() => vi.useRealTimers());

describe("the comment save", () => {
  it("waits 700 ms after the last keystroke", async () => {
    saver.open(1, null);
    saver.typed(1, "L");
    await vi.advanceTimersByTimeAsync(500);
    saver.typed(1, "Lo");
    await vi.advanceTimersByTimeAsync(699);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([[1, "Lo"]]);
  });

  it("goes to the track it was typed for when another is selected, once", async () => {
    saver.open(1, "old");
    saver.typed(1, "old, new");
    await vi.advanceTimersByTimeAsync(300);
    expect(saver.open(2, "other")).toBe("other"); // the next track's field
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toEqual([[1, "old, new"]]);
    await saver.flush(2, "other"); // the second field loses focus unchanged
    expect(saves).toEqual([[1, "old, new"]]);
  });

  it("saves on blur and not again when the delay passes", async () => {
    saver.open(1, null);
    saver.typed(1, "x");
    await saver.flush(1, "x");
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toEqual([[1, "x"]]);
  });

  it.each<[string, string | null, string]>([
    ["the notes as they were", "keep", "keep"],
    ["an empty field without notes", null, ""],
  ])("saves nothing for %s", async (_, notes, text) => {
    saver.open(1, notes);
    saver.typed(1, text);
    await vi.advanceTimersByTimeAsync(1000);
    await saver.flush(1, text);
    expect(saves).toEqual([]);
  });

  it("sends a failed save again on the next blur", async () => {
    saver.open(1, null);
    answer = false;
    await saver.flush(1, "try");
    answer = true;
    await saver.flush(1, "try");
    await saver.flush(1, "try");
    expect(saves).toEqual([
      [1, "try"],
      [1, "try"],
    ]);
  });

  it("opens a reselected track's field with the text still to be saved", async () => {
    saver.open(1, null);
    saver.typed(1, "draft");
    expect(saver.open(1, null)).toBe("draft");
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toEqual([[1, "draft"]]);
  });
});
