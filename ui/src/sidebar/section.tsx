// What the sidebar's sections with folders share (the crates' and the recordings'): a heading that
// takes drops out of any folder and names new folders, the folders with their rows, the archived
// rows behind their toggle, and a folder's menu.
import { useState, type ReactNode } from "react";
import { ActionKey, NameInput, type MenuItem } from "../controls";
import type { DRAG_CRATE, DRAG_SET } from "./drag";
import { useDropTarget } from "./drop";
import { ArchivedToggle, FolderRow, Heading } from "./rows";

export interface FolderHeadingProps {
  children: ReactNode;
  // What a drop on the heading moves out of its folder.
  accepts: typeof DRAG_CRATE | typeof DRAG_SET;
  onDropped: (data: DataTransfer) => void;
  // The new folder's name, or null when naming it was given up.
  onNewFolder: (name: string | null) => void;
  // Keys after "New folder".
  keys?: ReactNode;
}

export function FolderHeading(p: FolderHeadingProps) {
  const [naming, set_naming] = useState(false);
  const [over, drop] = useDropTarget(p.accepts, "move", p.onDropped);
  return (
    <>
      <Heading
        className={over ? "drop-over" : undefined}
        {...drop}
        keys={
          <>
            <ActionKey size="sm" icon="folder" aria-label="New folder" title="New folder" onClick={() => set_naming(true)} />
            {p.keys}
          </>
        }
      >
        {p.children}
      </Heading>
      {naming && (
        <NameInput
          placeholder="New folder"
          onDone={(name) => {
            set_naming(false);
            p.onNewFolder(name);
          }}
        />
      )}
    </>
  );
}

export interface FolderBlockProps {
  folder: { id: number; name: string };
  count: number;
  open: boolean;
  accepts?: typeof DRAG_CRATE | typeof DRAG_SET;
  // The folder's name is being edited in place of its row.
  renaming: boolean;
  onRenamed: (name: string | null) => void;
  onToggle: (id: number) => void;
  onRename: (id: number) => void;
  onMenu: (id: number, x: number, y: number) => void;
  onDropped: (folder: number, data: DataTransfer) => void;
  // The rows inside, made only while the folder is open.
  rows: () => ReactNode;
}

export function FolderBlock(p: FolderBlockProps) {
  return (
    <div className="sb-folder">
      {p.renaming ? (
        <NameInput initial={p.folder.name} placeholder="Rename folder" onDone={p.onRenamed} />
      ) : (
        <FolderRow
          id={p.folder.id}
          name={p.folder.name}
          count={p.count}
          open={p.open}
          accepts={p.accepts}
          onToggle={p.onToggle}
          onRename={p.onRename}
          onMenu={p.onMenu}
          onDropped={p.onDropped}
        />
      )}
      {p.open && p.rows()}
    </div>
  );
}

// The archived rows behind their toggle; nothing while there are none.
export function ArchivedBlock<T>(p: { archived: readonly T[]; open: boolean; onToggle: () => void; row: (of: T) => ReactNode }) {
  if (p.archived.length === 0) return null;
  return (
    <>
      <ArchivedToggle count={p.archived.length} open={p.open} onToggle={p.onToggle} />
      {p.open && p.archived.map(p.row)}
    </>
  );
}

// A folder's menu: `first` (what only this kind of folder offers), Rename, then the deletion,
// which leaves the folder's `entries` where they are.
export function folder_menu_items(entries: string, rename: () => void, remove: () => void, first: MenuItem[] = []): MenuItem[] {
  return [
    ...first,
    { label: "Rename", icon: "rename", run: rename },
    { head: "" },
    { label: `Delete folder (${entries} stay)`, icon: "trash", danger: "Click again to delete", run: remove },
  ];
}
