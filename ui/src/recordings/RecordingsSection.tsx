// The sidebar's RECORDINGS: the heading (a drop target out of any folder) with its "New folder"
// key, the folders with their unarchived recordings, the recordings at the top level, and the
// archived ones behind their toggle.
import { memo, useCallback, useMemo, useRef, useState } from "react";
import type { Recording, RecordingFolder, TrackInfo } from "../bridge/records";
import { Led, NameInput, useContextMenu } from "../controls";
import type { Prefs } from "../prefs/prefs";
import { tracklist } from "../shell";
import { DRAG_SET, start_drag } from "../sidebar/drag";
import { EntryButton, opens_menu } from "../sidebar/rows";
import { ArchivedBlock, FolderBlock, FolderHeading, folder_menu_items } from "../sidebar/section";
import { count_text, folder_tree, toggle_folder } from "../sidebar/tree";
import { recording_menu } from "./menu";
import * as ops from "./ops";

export const MATCHING_LED = "var(--warn)";

export interface RecordingsSectionProps {
  recordings: readonly Recording[];
  folders: readonly RecordingFolder[];
  // Path -> progress of a running match.
  matching: ReadonlyMap<string, number>;
  byId: ReadonlyMap<number, TrackInfo>;
  // The recording whose view is open.
  open: number | null;
  prefs: Prefs;
  env: ops.RecordingEnv;
}

type Renaming = { kind: "recording" | "folder"; id: number } | null;
const NONE: readonly number[] = [];

export function RecordingsSection(props: RecordingsSectionProps) {
  const { recordings, folders, matching, prefs, env } = props;
  const [renaming, set_renaming] = useState<Renaming>(null);
  const menu = useContextMenu();
  const show_menu = menu.show;

  // Callbacks handed to memoised rows read the latest props through this.
  const now = useRef(props);
  now.current = props;

  const closed = prefs.closedSetFolders ?? NONE;
  const tree = useMemo(() => folder_tree(recordings, folders, closed), [recordings, folders, closed]);
  // Tracklist lengths, shown once a recording was matched.
  const counts = useMemo(
    () =>
      new Map(
        recordings.map((r) => [r.id, r.matchedAt === null ? null : tracklist(r, props.byId).length]),
      ),
    [recordings, props.byId],
  );

  const open_recording = useCallback((id: number) => ops.open_recording(now.current.env, id), []);
  const rename_recording = useCallback((id: number) => set_renaming({ kind: "recording", id }), []);
  const rename_folder = useCallback((id: number) => set_renaming({ kind: "folder", id }), []);
  const toggle = useCallback((id: number) => {
    const { env: e, prefs: p } = now.current;
    e.set_prefs({ closedSetFolders: toggle_folder(p.closedSetFolders ?? [], id) });
  }, []);
  const dropped = useCallback(
    (folder: number, data: DataTransfer) => void ops.drop_recording(now.current.env, folder, data),
    [],
  );
  const row_menu = useCallback((id: number, x: number, y: number) => {
    const { env: e, recordings: list, matching: m } = now.current;
    const r = list.find((x) => x.id === id);
    if (r === undefined) return;
    const items = recording_menu(e, r, {
      matching: m.has(r.path),
      rename: () => set_renaming({ kind: "recording", id }),
      moves: true,
    });
    show_menu(x, y, items);
  }, [show_menu]);
  const folder_menu = useCallback((id: number, x: number, y: number) => {
    const { env: e } = now.current;
    show_menu(
      x,
      y,
      folder_menu_items(
        "sets",
        () => set_renaming({ kind: "folder", id }),
        () => void ops.delete_folder(e, id),
      ),
    );
  }, [show_menu]);

  const end_renaming = (name: string | null) => {
    const r = renaming;
    set_renaming(null);
    if (r === null) return;
    if (r.kind === "folder") {
      void ops.rename_folder(env, r.id, name);
    } else {
      const recording = recordings.find((x) => x.id === r.id);
      if (recording !== undefined) void ops.rename(env, recording, name);
    }
  };

  const row = (r: Recording, nested: boolean) =>
    renaming?.kind === "recording" && renaming.id === r.id ? (
      <NameInput key={`r${r.id}`} initial={r.name} placeholder="Rename recording" nested={nested} onDone={end_renaming} />
    ) : (
      <RecordingRow
        key={`r${r.id}`}
        id={r.id}
        name={r.name}
        count={counts.get(r.id) ?? null}
        matching={matching.has(r.path)}
        open={props.open === r.id}
        nested={nested}
        onOpen={open_recording}
        onRename={rename_recording}
        onMenu={row_menu}
      />
    );

  if (recordings.length === 0) return null;
  const archivedOpen = prefs.setsArchivedOpen ?? false;

  return (
    <section className="sb-section" aria-label="Recordings">
      <FolderHeading
        accepts={DRAG_SET}
        onDropped={(data) => void ops.drop_recording(env, null, data)}
        onNewFolder={(name) => void ops.create_folder(env, name)}
      >
        RECORDINGS
      </FolderHeading>
      {tree.folders.map(({ folder, open, items }) => (
        <FolderBlock
          key={`f${folder.id}`}
          folder={folder}
          count={items.length}
          open={open}
          accepts={DRAG_SET}
          renaming={renaming?.kind === "folder" && renaming.id === folder.id}
          onRenamed={end_renaming}
          onToggle={toggle}
          onRename={rename_folder}
          onMenu={folder_menu}
          onDropped={dropped}
          rows={() => items.map((r) => row(r, true))}
        />
      ))}
      {tree.top.map((r) => row(r, false))}
      <ArchivedBlock
        archived={tree.archived}
        open={archivedOpen}
        onToggle={() => env.set_prefs({ setsArchivedOpen: !archivedOpen })}
        row={(r) => row(r, true)}
      />
      {menu.element}
    </section>
  );
}

interface RecordingRowProps {
  id: number;
  name: string;
  // The tracklist's length once matched, else null.
  count: number | null;
  matching: boolean;
  open: boolean;
  nested: boolean;
  onOpen: (id: number) => void;
  onRename: (id: number) => void;
  onMenu: (id: number, x: number, y: number) => void;
}

const RecordingRow = memo(function RecordingRow(p: RecordingRowProps) {
  const names = ["sb-row", "recording", p.nested ? "nested" : "", p.open ? "open" : "", p.matching ? "matching" : ""];
  return (
    <div
      className={names.filter(Boolean).join(" ")}
      data-recording={p.id}
      draggable
      onDragStart={(e) => start_drag(e.dataTransfer, DRAG_SET, p.id, "move")}
      onContextMenu={opens_menu(p.onMenu, p.id)}
    >
      <EntryButton
        name={p.name}
        count={p.count === null ? null : count_text(p.count)}
        open={p.open}
        led={<Led on={p.matching || p.open} color={p.matching ? MATCHING_LED : undefined} />}
        title={p.name}
        onOpen={() => p.onOpen(p.id)}
        onRename={() => p.onRename(p.id)}
      />
    </div>
  );
});
