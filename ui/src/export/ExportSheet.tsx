// The export sheet: what goes onto a USB stick, which stick, what is on it now, then the export's
// progress, its summary and the eject. The export runs in the back end; this sheet sends the
// selection and follows the two export events while it is open.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { eject_stick, export_usb, usb_sticks } from "../bridge/commands";
import { on_export } from "../bridge/events";
import type { ExportDone, ExportProgress, Stick } from "../bridge/records";
import { ActionKey, DotProgress, Led, Sheet } from "../controls";
import { count, export_size, grouped } from "../format";
import {
  everything,
  export_selection,
  INDEX_WARNING,
  initial_choice,
  is_everything,
  keep_stick,
  member_count,
  NO_CHOICE,
  on_it_now,
  pool,
  replaces_rekordbox,
  selection,
  short_name,
  stick_line,
  tag_counts,
  toggled,
  total_size,
  unarchived,
  write_label,
  type Catalogue,
  type Choice,
} from "./exportSel";
import "./export.css";

export const POLL_MS = 2000;
export const DOTS = 32;

export type Phase =
  | { kind: "pick" }
  | { kind: "writing"; progress: ExportProgress }
  | { kind: "done"; summary: ExportDone }
  | { kind: "ejected" };

export interface ExportSheetProps {
  given: { crates: readonly number[]; sets: readonly number[] };
  library: Catalogue;
  onClose: () => void;
}

const text_of = (e: unknown): string => (e instanceof Error ? e.message : String(e));

const same_sticks = (a: readonly Stick[], b: readonly Stick[]): boolean => JSON.stringify(a) === JSON.stringify(b);

export function ExportSheet({ given, library, onClose }: ExportSheetProps) {
  const [choice, set_choice] = useState<Choice>(() => initial_choice(library, given));
  const [sticks, set_sticks] = useState<Stick[]>([]);
  const [chosen, set_chosen] = useState<string | null>(null);
  const [phase, set_phase] = useState<Phase>({ kind: "pick" });
  const [error, set_error] = useState<string | null>(null);
  // A failing poll shows its text once, not on every poll while it keeps failing.
  const failing = useRef(false);
  const live = useRef(true);

  const refresh = useCallback(() => {
    usb_sticks().then(
      (list) => {
        if (!live.current) return;
        failing.current = false;
        set_sticks((old) => (same_sticks(old, list) ? old : list));
        set_chosen((c) => keep_stick(list, c));
      },
      (e: unknown) => {
        if (!live.current || failing.current) return;
        failing.current = true;
        set_error(text_of(e));
      },
    );
  }, []);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    refresh();
    if (phase.kind !== "pick") return;
    const timer = setInterval(refresh, POLL_MS);
    return () => clearInterval(timer);
  }, [phase.kind, refresh]);

  useEffect(() => {
    let undo: (() => void) | null = null;
    let gone = false;
    on_export(
      (progress) => set_phase({ kind: "writing", progress }),
      (summary) => {
        if (summary.error !== null) {
          set_error(summary.error);
          set_phase({ kind: "pick" });
        } else set_phase({ kind: "done", summary });
      },
    ).then(
      (u) => {
        if (gone) u();
        else undo = u;
      },
      (e: unknown) => !gone && set_error(text_of(e)),
    );
    return () => {
      gone = true;
      undo?.();
    };
  }, []);

  const present = useMemo(() => pool(library.tracks), [library.tracks]);
  const tags = useMemo(() => tag_counts(present), [present]);
  const pool_bytes = useMemo(() => total_size(present), [present]);
  const stick = sticks.find((s) => s.path === chosen) ?? null;
  const sel = useMemo(() => selection(library, present, choice, stick), [library, present, choice, stick]);
  const picking = phase.kind === "pick";

  const write = () => {
    if (stick === null) return;
    set_error(null);
    set_phase({ kind: "writing", progress: { phase: "writing", done: 0, total: 0 } });
    export_usb(export_selection(choice), stick.path, replaces_rekordbox(stick)).catch((e: unknown) => {
      if (!live.current) return;
      set_error(text_of(e));
      set_phase({ kind: "pick" });
    });
  };

  const eject = () => {
    if (stick === null) return;
    eject_stick(stick.path).then(
      () => live.current && set_phase({ kind: "ejected" }),
      (e: unknown) => live.current && set_error(text_of(e)),
    );
  };

  const close = () => {
    if (phase.kind !== "writing") onClose();
  };

  const all = is_everything(library, tags, choice);
  const title = (
    <>
      <span>Export to USB</span>
      <span className="ex-head-keys">
        <ActionKey
          size="sm"
          label="EVERYTHING"
          on={all}
          aria-pressed={all}
          disabled={!picking}
          onClick={() => set_choice(all ? NO_CHOICE : everything(library, tags))}
        />
        <ActionKey size="sm" label="ESC" disabled={phase.kind === "writing"} onClick={close} />
      </span>
    </>
  );

  return (
    <Sheet label="Export to USB" title={title} width={860} onClose={close} className="export-sheet">
      <div className="ex-body">
        <What library={library} tags={tags} choice={choice} setChoice={set_choice} disabled={!picking} count={present.length} bytes={pool_bytes} />
        <div className="ex-where">
          <Sticks sticks={sticks} chosen={chosen} disabled={!picking} onChoose={set_chosen} />
          {stick !== null && (
            <section className="ex-group">
              <h3 className="ex-label">ON IT NOW</h3>
              {on_it_now(stick, sel.gone).map((line, i) => (
                <p key={i} className={line.warn ? "ex-note warn" : "ex-note"}>
                  {line.text}
                </p>
              ))}
            </section>
          )}
          <div className="ex-foot">
            {phase.kind === "pick" && (
              <>
                <p className={sel.summary === "Nothing picked" ? "ex-summary muted" : "ex-summary"}>{sel.summary}</p>
                {sel.tracks.length > 0 && (
                  <p className="ex-size">
                    {count(sel.tracks.length, "track")} · {export_size(sel.bytes)}
                    {sel.tooBig && <span className="warn"> · {export_size(sel.available)} free</span>}
                  </p>
                )}
                {sel.pastIndex && <p className="ex-note warn">{INDEX_WARNING}</p>}
                <ActionKey size="lg" className="ex-big" label={write_label(stick)} disabled={!sel.ready} onClick={write} />
              </>
            )}
            {phase.kind === "writing" && <Writing progress={phase.progress} />}
            {phase.kind === "done" && <Done summary={phase.summary} onEject={eject} />}
            {phase.kind === "ejected" && <p className="ex-summary">Ejected. Safe to unplug.</p>}
            {error !== null && (
              <p className="ex-error" role="alert">
                {error}
              </p>
            )}
          </div>
        </div>
      </div>
    </Sheet>
  );
}

interface RowProps<T> {
  item: T;
  on: boolean;
  name: ReactNode;
  count: ReactNode;
  disabled: boolean;
  // Stable across renders, so that a toggle redraws only the rows whose light changes.
  onToggle: (item: T) => void;
}

function RowOf<T>({ item, on, name, count: n, disabled, onToggle }: RowProps<T>) {
  return (
    <button
      type="button"
      className={on ? "ex-row on" : "ex-row"}
      aria-pressed={on}
      disabled={disabled}
      onClick={() => onToggle(item)}
    >
      <Led on={on} />
      <span className="ex-name">{name}</span>
      <span className="ex-count">{n}</span>
    </button>
  );
}

interface RowsProps<T> {
  rows: readonly { item: T; name: ReactNode; count: ReactNode }[];
  chosen: ReadonlySet<T>;
  disabled: boolean;
  onToggle: (item: T) => void;
}

// A group's rows, redrawn only when that group's choice changes.
function RowsOf<T extends number | string>({ rows, chosen, disabled, onToggle }: RowsProps<T>) {
  return rows.map((row) => (
    <Row
      key={row.item}
      item={row.item}
      on={chosen.has(row.item)}
      name={row.name}
      count={row.count}
      disabled={disabled}
      onToggle={onToggle}
    />
  ));
}

// memo() drops the type parameter; the casts give it back.
const Row = memo(RowOf) as <T>(props: RowProps<T>) => ReactNode;
const Rows = memo(RowsOf) as <T extends number | string>(props: RowsProps<T>) => ReactNode;

interface GroupProps {
  label: string;
  // Whether every row is chosen, and what choosing all or none does; absent without the link.
  full?: boolean;
  onAll?: () => void;
  disabled: boolean;
  children: ReactNode;
}

function Group({ label, full, onAll, disabled, children }: GroupProps) {
  return (
    <section className="ex-group" aria-label={label}>
      <h3 className="ex-label">
        {label}
        {onAll !== undefined && (
          <button type="button" className="ex-all" disabled={disabled} onClick={onAll}>
            {full === true ? "NONE" : "ALL"}
          </button>
        )}
      </h3>
      {children}
    </section>
  );
}

interface WhatProps {
  library: Catalogue;
  tags: ReturnType<typeof tag_counts>;
  choice: Choice;
  setChoice: (f: (c: Choice) => Choice) => void;
  disabled: boolean;
  count: number;
  bytes: number;
}

function What({ library, tags, choice, setChoice, disabled, count: n, bytes }: WhatProps) {
  const crates = useMemo(() => unarchived(library.crates), [library.crates]);
  const folders = useMemo(() => new Map(library.folders.map((f) => [f.id, f.name])), [library.folders]);
  const sets = library.savedSets;
  const all_sets = sets.every((s) => choice.sets.has(s.id));
  const all_crates = crates.every((c) => choice.crates.has(c.id));
  const all_tags = tags.every((t) => choice.tags.has(t.tag));
  const toggle_library = useCallback(() => setChoice((c) => ({ ...c, library: !c.library })), [setChoice]);
  const toggle_set = useCallback((id: number) => setChoice((c) => ({ ...c, sets: toggled(c.sets, id) })), [setChoice]);
  const toggle_crate = useCallback(
    (id: number) => setChoice((c) => ({ ...c, crates: toggled(c.crates, id) })),
    [setChoice],
  );
  const toggle_tag = useCallback((tag: string) => setChoice((c) => ({ ...c, tags: toggled(c.tags, tag) })), [setChoice]);
  const crate_rows = useMemo(
    () =>
      crates.map((crate) => {
        const folder = crate.folderId === null ? undefined : folders.get(crate.folderId);
        const name = (
          <>
            {folder !== undefined && <span className="muted">{folder} / </span>}
            {short_name(crate.name)}
          </>
        );
        return { item: crate.id, name, count: member_count(crate) };
      }),
    [crates, folders],
  );
  const tag_rows = useMemo(() => tags.map((t) => ({ item: t.tag, name: t.tag, count: t.count })), [tags]);
  return (
    <div className="ex-what">
      <Group label="LIBRARY" disabled={disabled}>
        <Row
          item={null}
          on={choice.library}
          name="Every track"
          count={`${grouped(n)} · ${export_size(bytes)}`}
          disabled={disabled}
          onToggle={toggle_library}
        />
      </Group>
      {sets.length > 0 && (
        <Group
          label="SETS"
          full={all_sets}
          disabled={disabled}
          onAll={() => setChoice((c) => ({ ...c, sets: all_sets ? new Set() : new Set(sets.map((s) => s.id)) }))}
        >
          {sets.map((s) => (
            <Row
              key={s.id}
              item={s.id}
              on={choice.sets.has(s.id)}
              name={s.name}
              count={s.clips.length}
              disabled={disabled}
              onToggle={toggle_set}
            />
          ))}
        </Group>
      )}
      <Group
        label="CRATES"
        full={all_crates}
        disabled={disabled}
        onAll={() =>
          setChoice((c) => {
            // Archived crates chosen from their own menu stay as they were.
            const next = new Set(c.crates);
            for (const crate of crates) if (all_crates) next.delete(crate.id);
            else next.add(crate.id);
            return { ...c, crates: next };
          })
        }
      >
        <Rows rows={crate_rows} chosen={choice.crates} disabled={disabled} onToggle={toggle_crate} />
      </Group>
      {tags.length > 0 && (
        <Group
          label="TAGS"
          full={all_tags}
          disabled={disabled}
          onAll={() => setChoice((c) => ({ ...c, tags: all_tags ? new Set() : new Set(tags.map((t) => t.tag)) }))}
        >
          <Rows rows={tag_rows} chosen={choice.tags} disabled={disabled} onToggle={toggle_tag} />
        </Group>
      )}
    </div>
  );
}

interface SticksProps {
  sticks: readonly Stick[];
  chosen: string | null;
  disabled: boolean;
  onChoose: (path: string) => void;
}

const Sticks = memo(function Sticks({ sticks, chosen, disabled, onChoose }: SticksProps) {
  return (
    <section className="ex-group" aria-label="STICK">
      <h3 className="ex-label">STICK</h3>
      {sticks.length === 0 && <p className="ex-note muted">Plug in a USB stick.</p>}
      {sticks.map((s) => (
        <button
          key={s.path}
          type="button"
          className={s.path === chosen ? "ex-stick on" : "ex-stick"}
          aria-pressed={s.path === chosen}
          disabled={disabled}
          onClick={() => onChoose(s.path)}
        >
          <Led on={s.path === chosen} />
          <span className="ex-stick-text">
            <span className="ex-name">{s.name}</span>
            <span className="ex-count">{stick_line(s, export_size)}</span>
          </span>
        </button>
      ))}
    </section>
  );
});

export function progress_text(p: ExportProgress): string {
  if (p.total === 0) return "Preparing…";
  return `${p.phase === "waveforms" ? "Waveforms" : "Writing"} ${p.done} / ${p.total}`;
}

function Writing({ progress }: { progress: ExportProgress }) {
  return (
    <div className="ex-writing">
      <DotProgress progress={progress.total === 0 ? 0 : progress.done / progress.total} dots={DOTS} />
      <p className="ex-summary">{progress_text(progress)}</p>
    </div>
  );
}

function Done({ summary, onEject }: { summary: ExportDone; onEject: () => void }) {
  const [open, set_open] = useState(false);
  return (
    <div className="ex-done">
      <p className="ex-summary">
        {count(summary.tracks, "track")} · {count(summary.playlists, "playlist")} · {grouped(Math.round(summary.audioMb))} MB
      </p>
      {summary.setAside !== null && <p className="ex-note">Earlier export kept as {summary.setAside}</p>}
      {summary.skipped.length > 0 && (
        <div className="ex-left-out">
          <button type="button" className="ex-all" aria-expanded={open} onClick={() => set_open(!open)}>
            {grouped(summary.skipped.length)} left out
          </button>
          {open && (
            <ul>
              {summary.skipped.map((s, i) => (
                <li key={i}>{s}</li>
              ))}
            </ul>
          )}
        </div>
      )}
      <ActionKey size="lg" className="ex-big" label="Eject" onClick={onEject} />
    </div>
  );
}
