// The RECORDINGS section and the recording view's keys drawn from given state: which rows and
// keys show, their lights and counts, and names shown as text.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Recording, RecordingFolder, TrackInfo } from "../../../src/bridge/records";
import type { Prefs } from "../../../src/prefs/prefs";
import type { RecordingEnv } from "../../../src/recordings/ops";
import { RecordingKeys, type RecordingKeysProps } from "../../../src/recordings/RecordingKeys";
import { RecordingsSection, type RecordingsSectionProps } from "../../../src/recordings/RecordingsSection";
import { STOPPED, tracklist } from "../../../src/shell";
import { track } from "../shell/library";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let calls: string[];

const env = (): RecordingEnv => ({
  recordings: () => [],
  folders: () => [],
  prefs: () => ({ autoNext: true }),
  set_prefs: (p) => void calls.push(`prefs ${JSON.stringify(p)}`),
  player: () => STOPPED,
  set_view: (v) => void calls.push(`view ${JSON.stringify(v)}`),
  load: async () => {},
  toast: () => {},
  find_tracks: async (path) => !!calls.push(`find ${path}`),
  trash: async () => true,
  seek_in_recording: async (id, t) => void calls.push(`seek ${id} ${t}`),
  toggle: async () => calls.push("toggle"),
});

const tracks = [track(1, { title: "A" }), track(2, { title: "B" })];
const byId = new Map<number, TrackInfo>(tracks.map((t) => [t.id, t]));
const heard = (trackId: number, at: number) => ({ trackId, heardFrom: at, leadsFrom: null, heardUntil: at + 200, rate: 1, trackAt: 0 });

function rec(id: number, name: string, fields: Partial<Recording> = {}): Recording {
  return {
    id,
    path: `/rec/${name}.wav`,
    name,
    folderId: null,
    archived: false,
    duration: 1800,
    recordedAt: 0,
    matchedAt: null,
    tracks: [],
    ...fields,
  };
}

const folders: RecordingFolder[] = [{ id: 1, name: "Club nights" }];
const recordings = [
  rec(1, "Matched", { matchedAt: 1, tracks: [heard(1, 0), heard(2, 300), heard(77, 600)] }),
  rec(2, "In the club", { folderId: 1 }),
  rec(3, "Old", { archived: true, folderId: 1 }),
  rec(4, "Lost folder", { folderId: 9 }),
];

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  calls = [];
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
});

async function section(change: Partial<RecordingsSectionProps> = {}, prefs: Prefs = { autoNext: true }) {
  const props: RecordingsSectionProps = {
    recordings,
    folders,
    matching: new Map(),
    byId,
    open: null,
    prefs,
    env: env(),
    ...change,
  };
  await act(async () => root.render(<RecordingsSection {...props} />));
}

// Each row as "name count", nested ones indented.
const rows = () =>
  [...host.querySelectorAll(".sb-row")].map((r) => {
    const name = r.querySelector(".sb-name")?.textContent ?? "";
    const count = r.querySelector(".sb-count")?.textContent;
    return `${r.classList.contains("nested") ? "  " : ""}${name}${count === undefined ? "" : ` ${count}`}`;
  });

describe("the RECORDINGS section", () => {
  it.each<[string, Prefs, string[]]>([
    ["everything open but the archive", { autoNext: true }, ["Club nights 1", "  In the club", "Matched 2", "Lost folder", "Archived 1"]],
    [
      "the folder closed and the archive open",
      { autoNext: true, closedSetFolders: [1], setsArchivedOpen: true },
      ["Club nights 1", "Matched 2", "Lost folder", "Archived 1", "  Old"],
    ],
  ])("with %s", async (_, prefs, shown) => {
    await section({}, prefs);
    expect(host.querySelector(".sb-head")?.textContent).toBe("RECORDINGS");
    expect(rows()).toEqual(shown);
  });

  it("keeps its folders and its archive open or closed in its own preferences", async () => {
    await section({}, { autoNext: true, closedSetFolders: [4], closedFolders: [1] });
    const click = (selector: string) => act(async () => host.querySelector<HTMLElement>(selector)!.click());
    await click(".sb-row.folder .sb-entry");
    await click(".archived-toggle .sb-entry");
    expect(calls).toEqual(['prefs {"closedSetFolders":[4,1]}', 'prefs {"setsArchivedOpen":true}']);
  });

  it("is absent without recordings", async () => {
    await section({ recordings: [] });
    expect(host.textContent).toBe("");
  });

  it("lights a row amber while it is matched, and the open one in the accent", async () => {
    await section({ matching: new Map([["/rec/In the club.wav", 0.4]]), open: 1 });
    const led = (name: string) =>
      [...host.querySelectorAll(".sb-row")].find((r) => r.querySelector(".sb-name")?.textContent === name)!.querySelector(".led")!;
    expect(led("In the club").classList.contains("on")).toBe(true);
    expect(led("In the club").getAttribute("style")).toContain("var(--warn)");
    expect(led("Matched").classList.contains("on")).toBe(true);
    expect(led("Matched").getAttribute("style")).toBeNull();
    expect(led("Lost folder").classList.contains("on")).toBe(false);
  });

  it("shows a name holding markup as its characters, in the row and its tooltip", async () => {
    const name = '<b>Late</b> & <img src=x onerror="alert(1)">';
    await section({ recordings: [rec(5, name)] });
    const entry = host.querySelector(".sb-row.recording .sb-entry")!;
    expect(entry.querySelector(".sb-name")!.textContent).toBe(name);
    expect(entry.getAttribute("title")).toBe(name);
    expect(host.querySelector("b, img")).toBeNull();
  });

  it("opens a row on a click and renames it in place on a double-click", async () => {
    await section();
    const entry = host.querySelector<HTMLElement>('.sb-row[data-recording="1"] .sb-entry')!;
    await act(async () => entry.click());
    expect(calls).toEqual(['view {"kind":"recording","id":1}']);
    await act(async () => entry.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    const field = host.querySelector<HTMLInputElement>("input[placeholder='Rename recording']")!;
    expect(field.value).toBe("Matched");
  });
});

async function keys(change: Partial<RecordingKeysProps> = {}) {
  const r = change.recording ?? recordings[0]!;
  const props: RecordingKeysProps = {
    recording: r,
    entries: tracklist(r, byId),
    onDeck: false,
    playing: false,
    matching: false,
    env: env(),
    ...change,
  };
  await act(async () => root.render(<RecordingKeys {...props} />));
}

const key_labels = () => [...host.querySelectorAll("button")].map((b) => b.textContent || b.getAttribute("aria-label"));

describe("the recording view's keys", () => {
  const fresh = rec(2, "In the club");
  it.each<[string, Partial<RecordingKeysProps>, string[]]>([
    ["matched, not on deck", {}, ["Play set", "Copy tracklist", "More"]],
    ["on deck and playing", { onDeck: true, playing: true }, ["Pause", "Copy tracklist", "More"]],
    ["on deck and paused", { onDeck: true }, ["Play", "Copy tracklist", "More"]],
    ["never matched", { recording: fresh, entries: [] }, ["Play set", "Find tracks", "More"]],
    ["being matched", { recording: fresh, entries: [], matching: true }, ["Play set", "More"]],
    ["matched without library tracks", { recording: { ...fresh, matchedAt: 1 }, entries: [] }, ["Play set", "More"]],
  ])("%s", async (_, change, shown) => {
    await keys(change);
    expect(key_labels()).toEqual(shown);
  });

  it("plays the set from the start, toggles the deck, and finds tracks by path", async () => {
    await keys({ recording: rec(2, "In the club"), entries: [] });
    const press = (label: string) =>
      act(async () => [...host.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === label)!.click());
    await press("Play set");
    await press("Find tracks");
    await keys({ onDeck: true, playing: true });
    await press("Pause");
    expect(calls).toEqual(["seek 2 0", "find /rec/In the club.wav", "toggle"]);
  });

  it("opens its menu under the key, 190 px left of its right edge, without renaming or moving", async () => {
    await keys();
    const more = host.querySelector<HTMLElement>("[aria-label=More]")!;
    more.getBoundingClientRect = () => ({ left: 566, right: 600, top: 40, bottom: 74, width: 34, height: 34, x: 566, y: 40, toJSON: () => ({}) });
    await act(async () => more.click());
    const menu = document.querySelector<HTMLElement>("[role=menu]")!;
    expect([menu.style.left, menu.style.top].map((v) => v.replace(/px$/, ""))).toEqual(["410", "80"]);
    const items = [...menu.querySelectorAll("[role=menuitem]")].map((b) => b.textContent);
    expect(items).toEqual(["Find tracks again", "Show in Files", "Archive", "Move to Trash"]);
  });
});
