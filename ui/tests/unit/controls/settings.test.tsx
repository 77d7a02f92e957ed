import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { TrackInfo } from "../../../src/bridge/records";
import type { Prefs } from "../../../src/prefs/prefs";
import { FakeBridge } from "../../support/fake-bridge";
import { click, key, mount, press, q, qa, settle } from "./mount";

// The sheet talks to the shell's bridge, as in the program's window.
const bridge = new FakeBridge();
window.__TAVIK_IPC__ = bridge;
const { SettingsSheet, library_note } = await import("../../../src/settings");
const { Toast } = await import("../../../src/controls");
const { THEME_EVENT } = await import("../../../src/theme/theme");

const track = (id: number, analyzed: boolean, missing = false) =>
  ({ id, analyzed, missing }) as TrackInfo;
const tracks = (n: number, analysed: number, missing = 0) =>
  Array.from({ length: n + missing }, (_, i) => track(i + 1, i < analysed, i >= n));

let answers: Record<string, () => Promise<unknown>>;
beforeEach(() => {
  bridge.sent = [];
  bridge.titles = [];
  // Unanswered unless a test answers it, so that no answer lands after a test.
  answers = { recordings_folder: () => new Promise(() => {}) };
  bridge.answer = (cmd) => answers[cmd]?.() ?? Promise.resolve(null);
  document.documentElement.setAttribute("data-theme", "dark");
});

function sheet(props: Partial<Parameters<typeof SettingsSheet>[0]> = {}) {
  const onClose = vi.fn();
  const onPrefs = vi.fn();
  const onRootChanged = vi.fn();
  const prefs: Prefs = { autoNext: true };
  mount(
    <>
      <SettingsSheet
        open
        onClose={onClose}
        busy={null}
        root="/home/me/Music/vux-crates"
        tracks={tracks(3, 3)}
        prefs={prefs}
        onPrefs={onPrefs}
        onRootChanged={onRootChanged}
        {...props}
      />
      <Toast />
    </>,
  );
  const button = (text: string) =>
    qa<HTMLButtonElement>("button").find((b) => b.textContent === text)!;
  return { onClose, onPrefs, onRootChanged, button };
}

const sent = () => bridge.sent.map((s) => s.cmd);

describe("library note", () => {
  it.each([
    { tracks: tracks(1204, 1204), note: "1,204 tracks · all analysed" },
    { tracks: tracks(3, 1, 2), note: "3 tracks · 1 analysed" },
    { tracks: tracks(2, 2, 5), note: "2 tracks · all analysed" },
    { tracks: tracks(12_500, 9_031), note: "12,500 tracks · 9,031 analysed" },
  ])("$note", ({ tracks, note }) => {
    expect(library_note(tracks)).toBe(note);
  });
});

describe("SettingsSheet", () => {
  it("draws nothing while closed", () => {
    sheet({ open: false });
    expect(document.querySelector("[role=dialog]")).toBeNull();
    expect(sent()).toEqual([]);
  });

  it.each([
    {
      root: null,
      busy: null,
      folder: "No music folder yet",
      note: "3 tracks · all analysed",
      choose: "Choose…",
      scan: "Rescan",
      enabled: false,
      spin: false,
    },
    {
      root: "/home/me/Music/vux-crates",
      busy: null,
      folder: "~/Music/vux-crates",
      note: "3 tracks · all analysed",
      choose: "Change…",
      scan: "Rescan",
      enabled: true,
      spin: false,
    },
    {
      root: "/Users/me/Music",
      busy: "Analysing 3 of 40",
      folder: "~/Music",
      note: "Analysing 3 of 40",
      choose: "Change…",
      scan: "Scanning",
      enabled: false,
      spin: true,
    },
  ])(
    "with folder $root and busy $busy",
    async ({ root, busy, folder, note, choose, scan, enabled, spin }) => {
      const { button } = sheet({ root, busy });
      await settle();
      const dialog = q("[role=dialog]");
      expect(dialog.getAttribute("aria-label")).toBe("Settings");
      expect(dialog.style.width).toBe("540px");
      expect(q(".sheet-head").textContent).toBe("SettingsESC");
      expect(q(".settings-path").textContent).toBe(folder);
      expect(q(".settings-path").getAttribute("title")).toBe(root);
      expect(q(".settings-note").textContent).toBe(note);
      expect(button(choose)).toBeDefined();
      expect(button(scan).disabled).toBe(!enabled);
      expect(button(scan).querySelector(".spin") !== null).toBe(spin);
    },
  );

  it("rescans, reading Scanning until the back end answered", async () => {
    let done!: () => void;
    answers.rescan = () => new Promise((r) => (done = () => r(null)));
    const { button } = sheet();
    click(button("Rescan"));
    expect(sent()).toContain("rescan");
    expect(button("Scanning").disabled).toBe(true);
    await act(async () => done());
    expect(button("Rescan").disabled).toBe(false);
  });

  it.each([
    { chosen: "/home/me/Other", sends: ["set_root"], changed: [["/home/me/Other"]] },
    { chosen: null, sends: [], changed: [] },
  ])("choosing $chosen", async ({ chosen, sends, changed }) => {
    bridge.chosen = chosen;
    const { button, onRootChanged } = sheet();
    await settle();
    click(button("Change…"));
    await settle();
    await settle();
    expect(bridge.titles).toEqual(["Choose your music folder"]);
    expect(sent().filter((c) => c === "set_root")).toEqual(sends);
    expect(onRootChanged.mock.calls).toEqual(changed);
  });

  it("fetches the recordings folder on opening and shows it in the file manager", async () => {
    answers.recordings_folder = () => Promise.resolve("/home/me/Music/tavik recordings");
    const { button } = sheet();
    expect(qa(".settings-path")[1]!.textContent).toBe("…");
    expect(button("Show in Files").disabled).toBe(true);
    await settle();
    expect(qa(".settings-path")[1]!.textContent).toBe("~/Music/tavik recordings");
    click(button("Show in Files"));
    expect(bridge.sent.at(-1)).toEqual({
      cmd: "reveal",
      args: { path: "/home/me/Music/tavik recordings" },
    });
  });

  it("keeps waiting and shows the back end's text when the recordings folder is refused", async () => {
    answers.recordings_folder = () =>
      Promise.reject("cannot create /home/me/Music/tavik recordings: read-only");
    const { button } = sheet();
    await settle();
    await settle();
    expect(qa(".settings-path")[1]!.textContent).toBe("…");
    expect(button("Show in Files").disabled).toBe(true);
    expect(q(".toast.error").textContent).toBe(
      "cannot create /home/me/Music/tavik recordings: read-only",
    );
  });

  it.each([
    { theme: undefined, lit: "Auto" },
    { theme: "dark" as const, lit: "Dark" },
  ])("lights $lit for the stored theme $theme", ({ theme, lit }) => {
    sheet({ prefs: { autoNext: true, theme } });
    expect(q("[role=radiogroup]").getAttribute("aria-label")).toBe("Appearance");
    expect(qa("[role=radio]").map((r) => r.textContent)).toEqual(["Auto", "Light", "Dark"]);
    expect(qa("[role=radio][aria-checked=true]").map((r) => r.textContent)).toEqual([lit]);
  });

  it("shows Light at once, tells the canvases and stores the choice", () => {
    const events = vi.fn();
    window.addEventListener(THEME_EVENT, events);
    const { button, onPrefs } = sheet();
    click(button("Light"));
    window.removeEventListener(THEME_EVENT, events);
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(events).toHaveBeenCalledTimes(1);
    expect(onPrefs.mock.calls).toEqual([[{ autoNext: true, theme: "light" }]]);
  });

  it.each([true, false])("the auto-play switch at %s writes its opposite", (on) => {
    const { onPrefs } = sheet({ prefs: { autoNext: on, theme: "dark" } });
    const toggle = q("[role=switch]");
    expect(toggle.textContent).toBe("Play the next track when one ends");
    expect(toggle.getAttribute("aria-checked")).toBe(String(on));
    click(toggle);
    expect(onPrefs.mock.calls).toEqual([[{ autoNext: !on, theme: "dark" }]]);
  });

  it("closes on Escape and on a press outside the card, not inside it", () => {
    const { onClose } = sheet();
    press(q(".settings-row"));
    expect(onClose).not.toHaveBeenCalled();
    key(window, "Escape");
    press(q(".scrim"));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("ends with the version and the models' credit", () => {
    sheet();
    expect(q(".settings-version").textContent).toBe("TAVIK 0.2.0");
    expect(q(".settings-version").classList.contains("doto")).toBe(true);
    expect(q(".settings-credit").textContent).toMatch(/Discogs-EffNet.*CC BY-NC-ND 4\.0$/);
  });
});
