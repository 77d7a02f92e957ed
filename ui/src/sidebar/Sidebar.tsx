// The sidebar: the brand, the library's own lists, the recordings slot, the crates in their
// folders with the archived ones, and the saved sets.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { Crate, LibraryState, TrackInfo } from "../bridge/records";
import { ActionKey, NameInput, useContextMenu, type MenuItem } from "../controls";
import { place } from "../mix/mix";
import type { Prefs } from "../prefs/prefs";
import { DRAG_CRATE } from "./drag";
import * as ops from "./ops";
import { CrateRow, FLAGGED_LED, Heading, INBOX_LED, LibraryEntry, SetRow } from "./rows";
import { ArchivedBlock, FolderBlock, FolderHeading, folder_menu_items } from "./section";
import {
  a_target,
  member_count,
  move_destinations,
  set_length_text,
  sidebar_tree,
  toggle_folder,
} from "./tree";
import "./sidebar.css";

export interface SidebarCounts {
  all: number;
  inbox: number;
  flagged: number;
}

export interface ExportChoice {
  crates: number[];
  sets: number[];
}

export interface SidebarProps {
  library: LibraryState;
  byId: ReadonlyMap<number, TrackInfo>;
  counts: SidebarCounts;
  view: ops.SidebarView;
  prefs: Prefs;
  env: ops.CrateEnv;
  // Changes each time a new top-level crate is to be named (Ctrl+N).
  newCrate: number;
  // Without the window shell's bridge the page runs on mock data.
  preview: boolean;
  recordings?: ReactNode;
  onExport: (choice: ExportChoice) => void;
}

type Naming = { folder: number | null } | null;
const NONE: readonly number[] = [];
type Renaming = { kind: "crate" | "folder" | "set"; id: number } | null;

export function Sidebar(props: SidebarProps) {
  const { library, view, prefs, env } = props;
  const [naming, set_naming] = useState<Naming>(null);
  const [renaming, set_renaming] = useState<Renaming>(null);
  const menu = useContextMenu();
  const show_menu = menu.show;

  // Callbacks handed to memoised rows read the latest props through this.
  const now = useRef(props);
  now.current = props;

  const last_new = useRef(props.newCrate);
  useEffect(() => {
    if (props.newCrate === last_new.current) return;
    last_new.current = props.newCrate;
    set_naming({ folder: null });
  }, [props.newCrate]);

  const closed = prefs.closedFolders ?? NONE;
  const tree = useMemo(() => sidebar_tree(library, closed), [library, closed]);
  const target = a_target(library.crates, prefs.target);
  const openCrate = view.kind === "crate" ? view.id : null;
  const openSet = view.kind === "saved" ? view.id : null;

  const open_crate = useCallback((id: number) => ops.open_crate(now.current.env, id), []);
  const set_target = useCallback((id: number) => ops.set_target(now.current.env, id), []);
  const rename_crate = useCallback((id: number) => set_renaming({ kind: "crate", id }), []);
  const rename_folder = useCallback((id: number) => set_renaming({ kind: "folder", id }), []);
  const rename_set = useCallback((id: number) => set_renaming({ kind: "set", id }), []);
  const track_drop = useCallback(
    (crate: number, data: DataTransfer) => void ops.drop_track(now.current.env, crate, data),
    [],
  );
  const crate_drop = useCallback(
    (folder: number, data: DataTransfer) => void ops.drop_crate(now.current.env, folder, data),
    [],
  );
  const toggle = useCallback((id: number) => {
    const { env: e, prefs: p } = now.current;
    e.set_prefs({ closedFolders: toggle_folder(p.closedFolders ?? [], id) });
  }, []);
  const open_set = useCallback((id: number) => now.current.env.set_view({ kind: "saved", id }), []);

  const crate_menu = useCallback((crate: Crate, x: number, y: number) => {
    const { env: e, library: lib, prefs: p, onExport } = now.current;
    const is_target = a_target(lib.crates, p.target)?.id === crate.id;
    const items: MenuItem[] = [];
    if (!crate.archived && !is_target) {
      items.push({ label: "Add to this with A", icon: "target", run: () => ops.set_target(e, crate.id) });
    }
    items.push({ label: "Rename", icon: "rename", run: () => set_renaming({ kind: "crate", id: crate.id }) });
    items.push({ label: "Export to USB…", icon: "usb", run: () => onExport({ crates: [crate.id], sets: [] }) });
    items.push(
      crate.archived
        ? { label: "Unarchive", icon: "unarchive", run: () => void ops.set_archived(e, crate.id, false) }
        : { label: "Archive", icon: "archive", run: () => void ops.set_archived(e, crate.id, true) },
    );
    const destinations = move_destinations(crate, lib.folders);
    if (destinations.length > 0) {
      items.push({ head: "MOVE TO" });
      for (const d of destinations) {
        items.push({ label: d.label, icon: "move", run: () => void ops.move_crate(e, crate.id, d.folderId) });
      }
    }
    items.push({ head: "" });
    items.push({
      label: "Delete crate",
      icon: "trash",
      danger: "Click again to delete",
      run: () => void ops.delete_crate(e, crate.id),
    });
    show_menu(x, y, items);
  }, [show_menu]);

  const folder_menu = useCallback((id: number, x: number, y: number) => {
    const { env: e } = now.current;
    const new_crate: MenuItem = {
      label: "New crate here",
      icon: "plus",
      run: () => {
        const p = now.current.prefs;
        if ((p.closedFolders ?? []).includes(id)) {
          e.set_prefs({ closedFolders: toggle_folder(p.closedFolders ?? [], id) });
        }
        set_naming({ folder: id });
      },
    };
    show_menu(
      x,
      y,
      folder_menu_items(
        "crates",
        () => set_renaming({ kind: "folder", id }),
        () => void ops.delete_folder(e, id),
        [new_crate],
      ),
    );
  }, [show_menu]);

  const set_menu_of = useCallback((id: number, x: number, y: number) => {
    const { env: e, onExport } = now.current;
    show_menu(x, y, [
      { label: "Rename", icon: "rename", run: () => set_renaming({ kind: "set", id }) },
      { label: "Export to USB…", icon: "usb", run: () => onExport({ crates: [], sets: [id] }) },
      { head: "" },
      {
        label: "Delete set",
        icon: "trash",
        danger: "Click again to delete",
        run: () => void ops.delete_saved_set(e, id),
      },
    ]);
  }, [show_menu]);

  const end_naming = (name: string | null) => {
    const at = naming;
    set_naming(null);
    if (name !== null && at !== null) void ops.new_crate(env, name, at.folder);
  };
  const end_renaming = (name: string | null) => {
    const r = renaming;
    set_renaming(null);
    if (r === null || name === null) return;
    if (r.kind === "crate") {
      const c = library.crates.find((x) => x.id === r.id);
      if (c !== undefined && c.name !== name) void ops.rename_crate(env, r.id, name);
    } else if (r.kind === "folder") {
      const f = library.folders.find((x) => x.id === r.id);
      if (f !== undefined && f.name !== name) void ops.rename_folder(env, r.id, name);
    } else {
      const s = library.savedSets.find((x) => x.id === r.id);
      if (s !== undefined && s.name !== name) void ops.rename_saved_set(env, r.id, name);
    }
  };

  const crate_row = (crate: Crate, nested: boolean) =>
    renaming?.kind === "crate" && renaming.id === crate.id ? (
      <NameInput key={`c${crate.id}`} initial={crate.name} placeholder="Rename crate" nested={nested} onDone={end_renaming} />
    ) : (
      <CrateRow
        key={`c${crate.id}`}
        crate={crate}
        count={member_count(crate)}
        open={openCrate === crate.id}
        target={target?.id === crate.id}
        nested={nested}
        onOpen={open_crate}
        onRename={rename_crate}
        onMenu={crate_menu}
        onTarget={set_target}
        onTrackDrop={track_drop}
      />
    );
  const naming_field = (folder: number | null) =>
    naming !== null && naming.folder === folder ? (
      <NameInput key="naming" placeholder="New crate" nested={folder !== null} onDone={end_naming} />
    ) : null;

  const lengths = useMemo(
    () => new Map(library.savedSets.map((s) => [s.id, set_length_text(place(s.clips, props.byId).total)])),
    [library.savedSets, props.byId],
  );

  const flaggedShown = props.counts.flagged > 0 || view.kind === "flagged";
  const archivedOpen = prefs.archivedOpen ?? false;

  return (
    <nav className="sidebar" aria-label="Sidebar">
      <div className="sb-brand">
        <span className="sb-mark" aria-hidden="true" />
        <span className="sb-brand-name">TAVIK</span>
      </div>
      {/* The agent chat's entry would sit here; it is not offered in this build. */}
      <div className="sb-agent" />

      <section className="sb-section" aria-label="Library">
        <Heading>LIBRARY</Heading>
        <LibraryEntry label="All tracks" count={props.counts.all} open={view.kind === "all"} onOpen={() => env.set_view({ kind: "all" })} />
        <LibraryEntry
          label="Inbox"
          count={props.counts.inbox}
          open={view.kind === "inbox"}
          own={props.counts.inbox > 0 ? INBOX_LED : null}
          onOpen={() => env.set_view({ kind: "inbox" })}
        />
        {flaggedShown && (
          <LibraryEntry
            label="Flagged"
            count={props.counts.flagged}
            open={view.kind === "flagged"}
            own={props.counts.flagged > 0 ? FLAGGED_LED : null}
            onOpen={() => env.set_view({ kind: "flagged" })}
          />
        )}
      </section>

      {props.recordings}

      <section className="sb-section" aria-label="Crates">
        <FolderHeading
          accepts={DRAG_CRATE}
          onDropped={(data) => void ops.drop_crate(env, null, data)}
          onNewFolder={(name) => {
            if (name !== null) void ops.create_folder(env, name);
          }}
          keys={<ActionKey size="sm" icon="plus" aria-label="New crate" title="Ctrl+N" onClick={() => set_naming({ folder: null })} />}
        >
          CRATES
        </FolderHeading>
        {tree.folders.map(({ folder, open, crates }) => (
          <FolderBlock
            key={`f${folder.id}`}
            folder={folder}
            count={crates.length}
            open={open}
            renaming={renaming?.kind === "folder" && renaming.id === folder.id}
            onRenamed={end_renaming}
            onToggle={toggle}
            onRename={rename_folder}
            onMenu={folder_menu}
            onDropped={crate_drop}
            rows={() => (
              <>
                {crates.map((c) => crate_row(c, true))}
                {naming_field(folder.id)}
              </>
            )}
          />
        ))}
        {tree.top.map((c) => crate_row(c, false))}
        {naming_field(null)}
        {library.crates.length === 0 && naming === null && <p className="sb-empty">No crates yet</p>}
        <ArchivedBlock
          archived={tree.archived}
          open={archivedOpen}
          onToggle={() => env.set_prefs({ archivedOpen: !archivedOpen })}
          row={(c) => crate_row(c, true)}
        />
      </section>

      {library.savedSets.length > 0 && (
        <section className="sb-section" aria-label="Sets">
          <Heading>SETS</Heading>
          {library.savedSets.map((s) =>
            renaming?.kind === "set" && renaming.id === s.id ? (
              <NameInput key={`s${s.id}`} initial={s.name} placeholder="Rename set" onDone={end_renaming} />
            ) : (
              <SetRow
                key={`s${s.id}`}
                id={s.id}
                name={s.name}
                length={lengths.get(s.id) ?? ""}
                open={openSet === s.id}
                onOpen={open_set}
                onRename={rename_set}
                onMenu={set_menu_of}
              />
            ),
          )}
        </section>
      )}

      {props.preview && <p className="sb-preview">BROWSER PREVIEW · MOCK DATA</p>}

      {menu.element}
    </nav>
  );
}
