import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { css_var, redraw_on_theme } from "../../src/theme/redraw";
import { THEME_EVENT, apply_theme, follow_theme } from "../../src/theme/theme";

// A colour-scheme query whose answer the test changes, as the system appearance would.
class FakeScheme {
  matches = false;
  private listeners = new Set<() => void>();
  addEventListener(_: string, l: () => void) {
    this.listeners.add(l);
  }
  removeEventListener(_: string, l: () => void) {
    this.listeners.delete(l);
  }
  set(dark: boolean) {
    this.matches = dark;
    for (const l of [...this.listeners]) l();
  }
  get count() {
    return this.listeners.size;
  }
}

let scheme: FakeScheme;
let events: number;
const count = () => events++;

beforeEach(() => {
  scheme = new FakeScheme();
  vi.stubGlobal("matchMedia", (query: string) => {
    expect(query).toBe("(prefers-color-scheme: dark)");
    return scheme;
  });
  document.documentElement.removeAttribute("data-theme");
  events = 0;
  window.addEventListener(THEME_EVENT, count);
});

afterEach(() => {
  window.removeEventListener(THEME_EVENT, count);
  vi.unstubAllGlobals();
});

const shown = () => document.documentElement.getAttribute("data-theme");

describe("apply_theme", () => {
  it.each([
    ["auto", false, "light"],
    ["auto", true, "dark"],
    ["dark", false, "dark"],
    ["light", true, "light"],
  ] as const)("%s with a dark system %s shows %s", (mode, dark, theme) => {
    scheme.matches = dark;
    apply_theme(mode);
    expect(shown()).toBe(theme);
    expect(events).toBe(1);
  });

  it("dispatches nothing when the theme is already shown", () => {
    apply_theme("dark");
    apply_theme("dark");
    scheme.matches = true;
    apply_theme("auto");
    expect(events).toBe(1);
  });
});

describe("follow_theme", () => {
  it("follows the system appearance with auto, once per change, until stopped", () => {
    const stop = follow_theme("auto");
    expect(shown()).toBe("light");
    scheme.set(true);
    expect(shown()).toBe("dark");
    expect(events).toBe(2);
    scheme.set(true);
    expect(events).toBe(2);
    stop();
    expect(scheme.count).toBe(0);
    scheme.set(false);
    expect(shown()).toBe("dark");
  });

  it("ignores the system appearance with dark", () => {
    const stop = follow_theme("dark");
    expect(events).toBe(1);
    scheme.set(false);
    scheme.set(true);
    expect(shown()).toBe("dark");
    expect(events).toBe(1);
    expect(scheme.count).toBe(0);
    stop();
  });
});

describe("canvas redraw", () => {
  it("reads the element's own custom property, trimmed", () => {
    const outer = document.createElement("div");
    const canvas = document.createElement("canvas");
    outer.style.setProperty("--wv-head", "  #ffffff ");
    canvas.style.setProperty("--wv-head", " #e0321f  ");
    outer.append(canvas);
    document.body.append(outer);
    expect(css_var(canvas, "--wv-head")).toBe("#e0321f");
    expect(css_var(outer, "--wv-head")).toBe("#ffffff");
    expect(css_var(canvas, "--unset")).toBe("");
    outer.remove();
  });

  it("redraws on every theme change until stopped", () => {
    const draw = vi.fn();
    const stop = redraw_on_theme(draw);
    apply_theme("dark");
    apply_theme("light");
    stop();
    apply_theme("dark");
    expect(draw).toHaveBeenCalledTimes(2);
  });
});
