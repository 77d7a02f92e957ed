import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { install_backend } from "../../../src/bridge/connection";
import type { LibraryState, TrackInfo } from "../../../src/bridge/records";
import { PreviewBackend } from "../../../src/preview/backend";
import { CratePicker } from "../../../src/sidebar/CratePicker";
import type { CrateEnv, SidebarView } from "../../../src/sidebar/ops";
import { Sidebar, type SidebarProps } from "../../../src/sidebar/Sidebar";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let library: LibraryState;
let exported: unknown[];

const env = (): CrateEnv => ({
  library: () => library,
  prefs: () => ({ autoNext: true }),
  set_prefs: () => {},
  view: () => ({ kind: "all" }),
  set_view: () => {},
  reload: async () => {},
  error: () => {},
});

beforeEach(async () => {
  const backend = new PreviewBackend();
  install_backend(backend);
  library = (await backend.invoke("library_state", {})) as LibraryState;
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  exported = [];
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
});

async function show(change: Partial<SidebarProps> = {}, view: SidebarView = { kind: "all" }) {
  const byId = new Map<number, TrackInfo>(library.tracks.map((t) => [t.id, t]));
  const props: SidebarProps = {
    library,
    byId,
    counts: { all: 14, inbox: 0, flagged: 0 },
    view,
    prefs: { autoNext: true },
    env: env(),
    newCrate: 0,
    preview: true,
    onExport: (choice) => exported.push(choice),
    ...change,
  };
  await act(async () => root.render(<Sidebar {...props} />));
}

const text = () => host.textContent ?? "";

describe("the sidebar", () => {
  it("lists saved sets with their lengths and a menu of their own", async () => {
    // Two tracks of 40 and 35 minutes joined without a mix: 75 minutes.
    const long = new Map([[1, 2400], [2, 2100]]);
    library.tracks = library.tracks.map((t) => ({ ...t, duration: long.get(t.id) ?? t.duration }));
    const ids = [1, 2];
    library.savedSets = [
      { id: 9, name: "Saturday", crateId: 1, createdAt: 0, clips: ids.map((trackId) => ({ trackId, mixBars: 0 })) },
    ];
    await show();
    expect(text()).toContain("SETS");
    const row = host.querySelector(".sb-row.set")!;
    expect(row.textContent).toBe("Saturday1h15");
    await act(async () => {
      row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 20, clientY: 20 }));
    });
    const items = [...document.querySelectorAll("[role=menuitem]")].map((b) => b.textContent);
    expect(items).toEqual(["Rename", "Export to USB…", "Delete set"]);
    await act(async () => (document.querySelectorAll<HTMLElement>("[role=menuitem]")[1]!).click());
    expect(exported).toEqual([{ crates: [], sets: [9] }]);
  });

  it.each<[string, Partial<SidebarProps>, SidebarView, string[], string[]]>([
    ["nothing flagged", {}, { kind: "all" }, ["All tracks", "Inbox"], ["Flagged"]],
    ["the Flagged view open with nothing left", {}, { kind: "flagged" }, ["Flagged"], []],
    ["no crates", { library: { root: null, tracks: [], crates: [], folders: [], savedSets: [] } }, { kind: "all" }, ["No crates yet"], ["SETS"]],
    ["the bridge present", { preview: false }, { kind: "all" }, [], ["BROWSER PREVIEW"]],
  ])("with %s", async (_, change, view, shown, hidden) => {
    await show(change, view);
    for (const s of shown) expect(text()).toContain(s);
    for (const h of hidden) expect(text()).not.toContain(h);
  });

  it("groups counts and lights the Inbox in its own colour", async () => {
    await show({ counts: { all: 50000, inbox: 1204, flagged: 3 } });
    expect(text()).toContain("50,000");
    const inbox = [...host.querySelectorAll(".sb-row")].find((r) => r.textContent?.startsWith("Inbox"))!;
    expect(inbox.querySelector(".led.on")?.getAttribute("style")).toContain("#2FBF6B");
  });

  it("names a crate on ⌘N and cancels on an empty name", async () => {
    await show();
    await show({ newCrate: 1 });
    const field = host.querySelector<HTMLInputElement>("input[placeholder='New crate']")!;
    expect(field).not.toBeNull();
    await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(host.querySelector("input[placeholder='New crate']")).toBeNull();
    expect(library.crates).toHaveLength(1);
  });
});

describe("the crate picker", () => {
  it("asks for a name when there are no crates", async () => {
    library = { ...library, crates: [] };
    await act(async () =>
      root.render(<CratePicker trackId={1} anchor={null} library={library} prefs={{ autoNext: true }} env={env()} onClose={() => {}} />),
    );
    expect(host.querySelector("[role=dialog]")?.getAttribute("aria-label")).toBe("Add to crate");
    expect(text()).toContain("No crates yet. Type a name.");
  });
});
