// The sidebar's rows: library entries, crate rows, folder rows (of crates or of recordings) and
// saved-set rows. Each is a plain row of buttons; what a click, a menu or a drop does comes from
// the caller.
import { memo, type MouseEvent, type ReactNode } from "react";
import { Caret, Icon, Led } from "../controls";
import type { Crate } from "../bridge/records";
import { DRAG_CRATE, DRAG_SET, DRAG_TRACK, start_drag } from "./drag";
import { useDropTarget } from "./drop";
import { count_text, crate_label } from "./tree";

export const INBOX_LED = "#2FBF6B";
export const FLAGGED_LED = "#ff4b3a";

// A row's right click: the browser's menu is kept closed and the row's own opens where it was.
export function opens_menu<T>(onMenu: (of: T, x: number, y: number) => void, of: T) {
  return (e: MouseEvent) => {
    e.preventDefault();
    onMenu(of, e.clientX, e.clientY);
  };
}

export interface EntryButtonProps {
  name: string;
  // The text at the right; none shows nothing there.
  count: string | null;
  open: boolean;
  led: ReactNode;
  title?: string;
  onOpen: () => void;
  onRename?: () => void;
}

// The part of a row that opens what it names: its LED, its name and its count.
export function EntryButton(p: EntryButtonProps) {
  return (
    <button
      type="button"
      className="sb-entry"
      onClick={p.onOpen}
      onDoubleClick={p.onRename}
      aria-current={p.open || undefined}
      title={p.title}
    >
      <span className="sb-led">{p.led}</span>
      <span className="sb-name">{p.name}</span>
      {p.count !== null && <span className="sb-count">{p.count}</span>}
    </button>
  );
}

// The part of a row that shows or hides what is below it.
function CaretButton(p: { name: string; count: number; open: boolean; onToggle: () => void; onRename?: () => void }) {
  return (
    <button type="button" className="sb-entry" aria-expanded={p.open} onClick={p.onToggle} onDoubleClick={p.onRename}>
      <span className="sb-caret">
        <Caret />
      </span>
      <span className="sb-name">{p.name}</span>
      <span className="sb-count">{count_text(p.count)}</span>
    </button>
  );
}

export interface EntryProps {
  label: string;
  count: number;
  open: boolean;
  // The entry's own LED colour while it has one; else the accent lights while the view is open.
  own?: string | null;
  onOpen: () => void;
}

export const LibraryEntry = memo(function LibraryEntry({ label, count, open, own, onOpen }: EntryProps) {
  const lit = (own ?? null) !== null || open;
  return (
    <div className={open ? "sb-row open" : "sb-row"}>
      <EntryButton name={label} count={count_text(count)} open={open} led={<Led on={lit} color={own ?? undefined} />} onOpen={onOpen} />
    </div>
  );
});

export interface CrateRowProps {
  crate: Crate;
  count: number;
  open: boolean;
  target: boolean;
  nested: boolean;
  onOpen: (id: number) => void;
  onRename: (id: number) => void;
  onMenu: (crate: Crate, x: number, y: number) => void;
  onTarget: (id: number) => void;
  onTrackDrop: (crate: number, data: DataTransfer) => void;
}

export const CrateRow = memo(function CrateRow(p: CrateRowProps) {
  const { crate } = p;
  const label = crate_label(crate.name);
  const [over, drop] = useDropTarget(DRAG_TRACK, "copy", (data) => p.onTrackDrop(crate.id, data));
  const names = ["sb-row", "crate", p.nested ? "nested" : "", p.open ? "open" : "", p.target ? "target" : "", over ? "drop-over" : ""];
  return (
    <div
      className={names.filter(Boolean).join(" ")}
      data-crate={crate.id}
      draggable
      onDragStart={(e) => start_drag(e.dataTransfer, DRAG_CRATE, crate.id, "move")}
      onContextMenu={opens_menu(p.onMenu, crate)}
      {...drop}
    >
      <EntryButton
        name={label}
        count={count_text(p.count)}
        open={p.open}
        led={<Led on={p.open} />}
        title={crate.name === label ? undefined : crate.name}
        onOpen={() => p.onOpen(crate.id)}
        onRename={() => p.onRename(crate.id)}
      />
      {!crate.archived && (
        <button
          type="button"
          className="sb-target"
          aria-label={p.target ? "A adds here" : `Make A add to ${label}`}
          aria-pressed={p.target}
          title={p.target ? "A adds here" : "Make A add here"}
          onClick={() => p.onTarget(crate.id)}
        >
          <Icon name="target" />
        </button>
      )}
    </div>
  );
});

export interface FolderRowProps {
  id: number;
  name: string;
  count: number;
  open: boolean;
  // What can be dropped on the folder: crates, else recordings in the recordings' folders.
  accepts?: typeof DRAG_CRATE | typeof DRAG_SET;
  onToggle: (id: number) => void;
  onRename: (id: number) => void;
  onMenu: (id: number, x: number, y: number) => void;
  onDropped: (folder: number, data: DataTransfer) => void;
}

export const FolderRow = memo(function FolderRow(p: FolderRowProps) {
  const [over, drop] = useDropTarget(p.accepts ?? DRAG_CRATE, "move", (data) => p.onDropped(p.id, data));
  return (
    <div
      className={["sb-row", "folder", p.open ? "expanded" : "", over ? "drop-over" : ""].filter(Boolean).join(" ")}
      data-folder={p.id}
      onContextMenu={opens_menu(p.onMenu, p.id)}
      {...drop}
    >
      <CaretButton
        name={p.name}
        count={p.count}
        open={p.open}
        onToggle={() => p.onToggle(p.id)}
        onRename={() => p.onRename(p.id)}
      />
    </div>
  );
});

export interface SetRowProps {
  id: number;
  name: string;
  length: string;
  open: boolean;
  onOpen: (id: number) => void;
  onRename: (id: number) => void;
  onMenu: (id: number, x: number, y: number) => void;
}

export const SetRow = memo(function SetRow(p: SetRowProps) {
  return (
    <div className={p.open ? "sb-row set open" : "sb-row set"} onContextMenu={opens_menu(p.onMenu, p.id)}>
      <EntryButton
        name={p.name}
        count={p.length}
        open={p.open}
        led={<Led on={p.open} />}
        onOpen={() => p.onOpen(p.id)}
        onRename={() => p.onRename(p.id)}
      />
    </div>
  );
});

export function Heading({ children, keys, className, ...drop }: { children: ReactNode; keys?: ReactNode; className?: string } & Partial<ReturnType<typeof useDropTarget>[1]>) {
  return (
    <div className={className === undefined ? "sb-head" : `sb-head ${className}`} {...drop}>
      <span className="sb-head-label">{children}</span>
      {keys !== undefined && <span className="sb-head-keys">{keys}</span>}
    </div>
  );
}

// The row that shows or hides a section's archived entries.
export function ArchivedToggle(p: { count: number; open: boolean; onToggle: () => void }) {
  return (
    <div className={p.open ? "sb-row archived-toggle expanded" : "sb-row archived-toggle"}>
      <CaretButton name="Archived" count={p.count} open={p.open} onToggle={p.onToggle} />
    </div>
  );
}
