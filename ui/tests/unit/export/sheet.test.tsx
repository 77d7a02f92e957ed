import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_backend } from "../../../src/bridge/connection";
import type { Stick } from "../../../src/bridge/records";
import { ExportSheet, POLL_MS } from "../../../src/export/ExportSheet";
import { INDEX_WARNING } from "../../../src/export/exportSel";
import { PreviewBackend } from "../../../src/preview/backend";
import { SUMMARY_MS } from "../../../src/preview/usb";
import { track } from "../mix/track";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The preview's back end, recording what is sent and refusing what a test names.
class Backend extends PreviewBackend {
  sent: Array<[string, Record<string, unknown>]> = [];
  refuse = new Map<string, string>();
  override async invoke(cmd: string, args: Record<string, unknown>) {
    this.sent.push([cmd, args]);
    const text = this.refuse.get(cmd);
    return text === undefined ? super.invoke(cmd, args) : Promise.reject(text);
  }
}

const FAT32_REKORDBOX: Stick = {
  name: "<b>CDJ</b>",
  path: "/Volumes/CDJ",
  format: "MS-DOS (FAT32)",
  fat32: true,
  size: 16e9,
  free: 15e9,
  holds: "rekordbox",
  last: null,
};

let backend: Backend;
let host: HTMLDivElement;
let root: Root;
let closed: number;

const $ = <T extends Element = HTMLElement>(sel: string) => document.body.querySelector<T>(sel);
const text = () => document.body.textContent ?? "";
const button = (label: string) =>
  [...document.body.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === label) ?? null;
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const click = async (el: Element | null) => {
  expect(el).not.toBeNull();
  await act(async () => (el as HTMLElement).click());
  await wait(0);
};
const stick_row = (name: string) =>
  [...document.body.querySelectorAll(".ex-stick")].find((b) => b.querySelector(".ex-name")?.textContent === name) ?? null;

async function open(sticks?: Stick[], given = { crates: [1], sets: [] as number[] }) {
  backend = new Backend({ sticks: sticks ?? null });
  install_backend(backend);
  const m = backend.model;
  await act(async () =>
    root.render(
      <ExportSheet
        given={given}
        library={{ tracks: m.tracks, crates: m.crates, folders: m.folders, savedSets: m.savedSets }}
        onClose={() => closed++}
      />,
    ),
  );
  await wait(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  closed = 0;
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const exports = () => backend.sent.filter(([cmd]) => cmd === "export_usb").map(([, a]) => a);

describe("the export sheet", () => {
  it("lists the mock's sticks with none chosen", async () => {
    await open();
    expect(text()).toContain("Mac OS Extended (Journaled) · 40.8 GB free of 63.9 GB");
    expect(text()).toContain("(FAT32) · 19.3 GB free of 31.9 GB");
    expect(text()).not.toContain("ON IT NOW");
    expect(button("Replace")?.disabled ?? button("Write")?.disabled).toBe(true);
  });

  it("keeps the rekordbox HFS+ stick's key disabled under the FAT32 warning", async () => {
    await open();
    await click(stick_row("CLUB SSD"));
    expect(text()).toContain("The XDJ-700 needs FAT32. Erase this stick as MS-DOS (FAT32) in Disk Utility first.");
    expect(button("Set aside and write")?.disabled).toBe(true);
  });

  it("chooses the only FAT32 rekordbox stick, warns of the rename and writes with replace", async () => {
    await open([FAT32_REKORDBOX]);
    // The name's markup shows as its characters.
    expect(stick_row("<b>CDJ</b>")).not.toBeNull();
    expect($(".ex-stick b")).toBeNull();
    expect(text()).toContain("A Rekordbox export. It will be renamed to PIONEER.rekordbox-… and kept, not deleted.");
    const key = button("Set aside and write");
    expect(key?.disabled).toBe(false);
    await click(key);
    expect(exports()).toEqual([
      { crateIds: [1], setIds: [], tags: [], library: false, stick: "/Volumes/CDJ", replace: true },
    ]);
  });

  it("follows the export to done, opens the left-out list, ejects", async () => {
    await open([{ ...FAT32_REKORDBOX, holds: "empty", name: "USB" }]);
    await act(async () => button("Write")?.click());
    expect(text()).toContain("Preparing…");
    const seen = new Set<string>();
    for (let t = 0; t < SUMMARY_MS - 20; t += 40) {
      await wait(40);
      const line = $(".ex-writing .ex-summary")?.textContent;
      if (line) seen.add(line);
      if (line) expect(document.body.querySelectorAll(".ex-writing .dot")).toHaveLength(32);
    }
    expect(seen).toContain("Waveforms 4 / 4");
    expect(seen).toContain("Writing 15 / 15");
    // Escape while writing does nothing.
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(closed).toBe(0);
    await wait(SUMMARY_MS);
    expect(text()).toMatch(/\d+ tracks · 1 playlist · \d+ MB/);
    expect(text()).not.toContain("not an MP3 the players can read");
    await click(button("1 left out"));
    expect(text()).toContain("Dara Okafor - Last Train Home.mp3: not an MP3 the players can read");
    await click(button("Eject"));
    expect(backend.sent.some(([cmd]) => cmd === "eject_stick")).toBe(true);
    expect(text()).toContain("Ejected. Safe to unplug.");
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(closed).toBe(1);
  });

  it.each([
    "that stick isn't mounted",
    "pick something to export",
    "the stick already holds a Rekordbox export",
    "an export is already running",
  ])("shows the refusal %s and keeps the choice", async (refusal) => {
    await open([{ ...FAT32_REKORDBOX, holds: "empty", name: "USB" }]);
    await click(button("ALL")); // every tag
    backend.refuse.set("export_usb", refusal);
    await click(button("Write"));
    expect($("[role='alert']")?.textContent).toBe(refusal);
    expect(button("Write")?.disabled).toBe(false);
    backend.refuse.delete("export_usb");
    await click(button("Write"));
    const [first, second] = exports();
    expect(second).toEqual(first);
    expect((first as { tags: string[] }).tags.length).toBeGreaterThan(0);
  });

  it("returns to pick with the note on a summary with an error", async () => {
    await open([{ ...FAT32_REKORDBOX, holds: "empty", name: "USB" }]);
    await click(button("Write"));
    await act(async () =>
      backend.model.hub.emit("export-done", { tracks: 0, playlists: 0, audioMb: 0, skipped: [], setAside: null, error: "the stick is full" }),
    );
    expect($("[role='alert']")?.textContent).toBe("the stick is full");
    expect(button("Write")?.disabled).toBe(false);
  });

  it("drops the unplugged stick within a poll and chooses the one plugged in", async () => {
    const one = { ...FAT32_REKORDBOX, holds: "empty" as const, name: "USB" };
    await open([one]);
    expect(stick_row("USB")?.getAttribute("aria-pressed")).toBe("true");
    backend.model.sticks = [];
    await wait(POLL_MS);
    expect(text()).toContain("Plug in a USB stick.");
    expect(text()).not.toContain("ON IT NOW");
    backend.model.sticks = [{ ...one, name: "OTHER", path: "/Volumes/OTHER" }];
    await wait(POLL_MS);
    expect(stick_row("OTHER")?.getAttribute("aria-pressed")).toBe("true");
  });

  it("shows a failing poll once and keeps the last list", async () => {
    await open();
    backend.refuse.set("usb_sticks", "no disk arbitration");
    await wait(POLL_MS * 3);
    expect(document.body.querySelectorAll("[role='alert']")).toHaveLength(1);
    expect(stick_row("TAVIK")).not.toBeNull();
  });

  // Ten of these rows fill a page: 10,041 pass the 1,004 pages the index lists.
  it.each([
    { n: 10040, warned: false },
    { n: 10041, warned: true },
  ])("before writing $n tracks, warns when the track table passes the index: $warned", async ({ n, warned }) => {
    backend = new Backend({ sticks: [{ ...FAT32_REKORDBOX, holds: "empty", name: "USB" }] });
    install_backend(backend);
    const tracks = Array.from({ length: n }, (_, i) =>
      track(i + 1, { title: "Song", artist: "Some Artist", path: "/m/Some Artist - Some Title (Original Mix).mp3", comment: "a comment that is rather long" }),
    );
    await act(async () =>
      root.render(
        <ExportSheet given={{ crates: [], sets: [] }} library={{ tracks, crates: [], folders: [], savedSets: [] }} onClose={() => closed++} />,
      ),
    );
    await wait(0);
    expect(text()).not.toContain(INDEX_WARNING);
    await click(button("EVERYTHING"));
    expect(text().includes(INDEX_WARNING)).toBe(warned);
    expect(button("Write")?.disabled).toBe(false);  // a warning, not a refusal
  });

  it("chooses everything and clears it again, only while picking", async () => {
    await open();
    await click(button("EVERYTHING"));
    expect(text()).toContain("whole library");
    expect(button("EVERYTHING")?.getAttribute("aria-pressed")).toBe("true");
    await click(button("EVERYTHING"));
    expect(text()).toContain("Nothing picked");
  });
});
