// The bar above the list: the search field with its inline syntax, the filter chips, the status
// chips, "+ FILTER", the column picker, the "like this one" toggles and the clear-all key.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { TrackInfo } from "../bridge/records";
import { EqIcon, Picker, type PickerGroup } from "../controls";
import { CAMELOT_KEYS, MOODS, ROLES, key_colour, tag_colour } from "../mix/mix";
import { EMPTY_FILTER, filter_active, type Filter, type LikeMode } from "./filter";
import { lift } from "./search";
import "./filter.css";

export type ChipId = "bpm" | "key" | "style" | "tag" | "rating";

const CHIPS: ReadonlyArray<{ id: ChipId; label: string; name: string }> = [
  { id: "bpm", label: "BPM", name: "BPM" },
  { id: "key", label: "Key", name: "key" },
  { id: "style", label: "Style", name: "style" },
  { id: "tag", label: "Tag", name: "tag" },
  { id: "rating", label: "Rating", name: "rating" },
];

export interface ColumnChoice {
  id: string;
  label: string;
}

export interface FilterBarProps {
  filter: Filter;
  onFilter(filter: Filter): void;
  // The Flagged view shows no "Hide flagged".
  flaggedView: boolean;
  // The style list, most frequent first, and the custom tags; read only where a picker shows
  // them (the library's sets work them out on their first reading).
  lists: { readonly styles: readonly string[]; readonly customTags: readonly string[] };
  // Whether "Unanalysed" and "Hide flagged" have anything to act on.
  hasUnanalysed: boolean;
  viewHasFlagged: boolean;
  // The like anchor: the like track while a like filter is set, else the deck track.
  anchor: TrackInfo | null;
  anchorPlaying: boolean;
  columns: readonly ColumnChoice[];
  hiddenCols: readonly string[];
  onHiddenCols(hidden: string[]): void;
}

const chip_set = (f: Filter, id: ChipId): boolean =>
  id === "style" ? f.styles.length > 0 : f[id] !== "";

export const rating_dots = (n: number) => "●".repeat(n);

export function rating_face(rating: string): string {
  if (rating === "unrated") return "Unrated";
  const n = Number(rating);
  return n >= 5 ? rating_dots(5) : `${rating_dots(n)}+`;
}

export function like_modes(like: Filter["like"]): Set<"sound" | "mix"> {
  if (like === null) return new Set();
  return new Set(like.mode === "both" ? ["sound", "mix"] : [like.mode]);
}

// The like filter after toggling one mode for the anchor.
export function toggle_like(f: Filter, mode: "sound" | "mix", anchor: number): Filter["like"] {
  const modes = like_modes(f.like);
  if (modes.has(mode)) modes.delete(mode);
  else modes.add(mode);
  if (modes.size === 0) return null;
  const next: LikeMode = modes.size === 2 ? "both" : [...modes][0]!;
  return { mode: next, id: anchor };
}

export function FilterBar(p: FilterBarProps) {
  const { filter: f, onFilter } = p;
  const set = (patch: Partial<Filter>) => onFilter({ ...f, ...patch });
  const search = useRef<HTMLInputElement>(null);
  // Chips added with "+ FILTER" that still show while empty, and the one just added (it opens).
  const [added, set_added] = useState<ReadonlySet<ChipId>>(new Set());
  const [opening, set_opening] = useState<ChipId | null>(null);

  // "/" typed outside a text field goes to the search.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "/" || e.metaKey || e.ctrlKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t !== null && (t.closest("input, textarea, select") !== null || t.isContentEditable)) return;
      e.preventDefault();
      search.current?.focus();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  // The filter set back to the empty one (cleared here or by a jump) forgets the chips that were
  // only added; an edit that happens to empty the filter keeps them.
  useEffect(() => {
    if (f === EMPTY_FILTER) set_added(new Set());
  }, [f]);

  const drop = (id: ChipId) => {
    set_added((a) => {
      const n = new Set(a);
      n.delete(id);
      return n;
    });
    set_opening((o) => (o === id ? null : o));
  };
  const closed_empty = (id: ChipId, empty: boolean) => {
    set_opening((o) => (o === id ? null : o));
    if (empty) drop(id);
  };
  const remove = (id: ChipId) => {
    drop(id);
    set(id === "style" ? { styles: [] } : { [id]: "" });
  };

  const shown = CHIPS.filter((c) => chip_set(f, c.id) || added.has(c.id));
  const hidden_chips = CHIPS.filter((c) => !shown.includes(c));
  const status_options = [
    ...(p.hasUnanalysed && f.status === "all" ? [{ value: "pending", label: "Unanalysed" }] : []),
    ...(p.viewHasFlagged && !f.hideFlagged && !p.flaggedView ? [{ value: "hideFlagged", label: "Hide flagged" }] : []),
  ];
  const add_groups: PickerGroup[] = [];
  if (hidden_chips.length > 0) add_groups.push({ options: hidden_chips.map((c) => ({ value: c.id, label: c.label })) });
  if (status_options.length > 0) add_groups.push({ options: status_options });

  const add = (value: string) => {
    if (value === "pending") return set({ status: "pending" });
    if (value === "hideFlagged") return set({ hideFlagged: true });
    const id = value as ChipId;
    set_added((a) => new Set(a).add(id));
    set_opening(id);
  };

  const chip = (id: ChipId, body: ReactNode) => {
    const name = CHIPS.find((c) => c.id === id)!.name;
    return (
      <span className="fb-chip" key={id} data-chip={id}>
        {body}
        <button type="button" className="fb-x" aria-label={`Remove ${name} filter`} onClick={() => remove(id)}>
          ✕
        </button>
      </span>
    );
  };

  // Built only where the tag chip shows: the own tags are worked out on their first reading.
  const tag_groups = (): PickerGroup[] => {
    const groups: PickerGroup[] = [
      { label: "ROLE", options: ROLES.map((t) => ({ value: t, led: tag_colour(t) })) },
      { label: "MOOD", options: MOODS.map((t) => ({ value: t, led: tag_colour(t) })) },
    ];
    if (p.lists.customTags.length > 0) {
      groups.push({ label: "YOURS", options: p.lists.customTags.map((t) => ({ value: t, led: tag_colour(t) })) });
    }
    return groups;
  };

  const anchor = p.anchor;
  const modes = like_modes(f.like);
  const toggle = (mode: "sound" | "mix") => anchor !== null && set({ like: toggle_like(f, mode, anchor.id) });
  const visible_cols = p.columns.filter((c) => !p.hiddenCols.includes(c.id)).map((c) => c.id);

  return (
    <div className="fb" role="toolbar" aria-label="Filters">
      <input
        ref={search}
        className="fb-search"
        type="text"
        placeholder="Search"
        aria-label="Search title, artist, style, notes"
        title="Title, artist, style, notes · 124-128 · 8A · #tag · *3"
        spellCheck={false}
        value={f.q}
        onChange={(e) => {
          const { q, patch } = lift(e.target.value, false);
          onFilter({ ...f, ...patch, q });
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            const { q, patch } = lift(f.q, true);
            onFilter({ ...f, ...patch, q });
          } else if (e.key === "Escape") {
            e.preventDefault();
            if (f.q !== "") set({ q: "" });
            e.currentTarget.blur();
          }
        }}
      />
      <span className="fb-spacer" />
      {shown.map((c) => {
        switch (c.id) {
          case "bpm":
            return chip(
              "bpm",
              <BpmField
                value={f.bpm}
                focus={opening === "bpm"}
                onChange={(bpm) => set({ bpm })}
                onLeave={(empty) => closed_empty("bpm", empty)}
                onRemove={() => remove("bpm")}
              />,
            );
          case "key":
            return chip(
              "key",
              <Picker
                label="KEY"
                value={f.key}
                allLabel="Any"
                doto
                groups={[{ columns: 2, options: CAMELOT_KEYS.map((k) => ({ value: k, color: key_colour(k) })) }]}
                onChange={(key) => set({ key })}
                startOpen={opening === "key"}
                onClose={() => closed_empty("key", f.key === "")}
              />,
            );
          case "style":
            return chip(
              "style",
              <Picker
                label="STYLE"
                value=""
                allLabel="Any"
                selected={f.styles}
                display={f.styles.length > 0 ? f.styles.join(" + ") : undefined}
                groups={[{ options: p.lists.styles.map((s) => ({ value: s })) }]}
                onChange={(s) =>
                  set({ styles: s === "" ? [] : f.styles.includes(s) ? f.styles.filter((x) => x !== s) : [...f.styles, s] })
                }
                startOpen={opening === "style"}
                onClose={() => closed_empty("style", f.styles.length === 0)}
              />,
            );
          case "tag":
            return chip(
              "tag",
              <Picker
                label="TAG"
                value={f.tag}
                allLabel="Any"
                groups={tag_groups()}
                onChange={(tag) => set({ tag })}
                startOpen={opening === "tag"}
                onClose={() => closed_empty("tag", f.tag === "")}
              />,
            );
          case "rating":
            return chip(
              "rating",
              <Picker
                label="RATING"
                value={f.rating}
                allLabel="Any"
                display={f.rating === "" ? undefined : rating_face(f.rating)}
                groups={[
                  { label: "AT LEAST", options: ["5", "4", "3", "2", "1"].map((v) => ({ value: v, label: rating_dots(Number(v)) })) },
                  { options: [{ value: "unrated", label: "Unrated" }] },
                ]}
                onChange={(rating) => set({ rating: rating as Filter["rating"] })}
                startOpen={opening === "rating"}
                onClose={() => closed_empty("rating", f.rating === "")}
              />,
            );
        }
      })}
      {f.status === "pending" && (
        <span className="fb-chip fb-status">
          Unanalysed
          <button type="button" className="fb-x" aria-label="Remove Unanalysed filter" onClick={() => set({ status: "all" })}>
            ✕
          </button>
        </span>
      )}
      {f.hideFlagged && !p.flaggedView && (
        <span className="fb-chip fb-status">
          Hide flagged
          <button type="button" className="fb-x" aria-label="Remove Hide flagged filter" onClick={() => set({ hideFlagged: false })}>
            ✕
          </button>
        </span>
      )}
      {add_groups.length > 0 && (
        <Picker
          className="fb-add"
          label="Add a filter"
          value=""
          noAll
          icon={<span className="fb-plus">+</span>}
          display="FILTER"
          groups={add_groups}
          onChange={add}
        />
      )}
      <Picker
        className="fb-cols"
        label="Columns"
        value=""
        noAll
        icon={<EyeIcon />}
        display="Columns"
        selected={visible_cols}
        groups={[{ label: "COLUMNS", options: p.columns.map((c) => ({ value: c.id, label: c.label })) }]}
        onChange={(id) =>
          p.onHiddenCols(p.hiddenCols.includes(id) ? p.hiddenCols.filter((c) => c !== id) : [...p.hiddenCols, id])
        }
      />
      <span className="fb-like" role="group" aria-label="Show tracks like this one">
        {(["sound", "mix"] as const).map((mode) => {
          const label = mode === "sound" ? "Sounds like" : "Mixes with";
          return (
            <button
              key={mode}
              type="button"
              className={modes.has(mode) ? "fb-toggle on" : "fb-toggle"}
              aria-pressed={modes.has(mode)}
              aria-label={anchor === null ? label : `${label} ${anchor.title}`}
              title={anchor?.title}
              disabled={anchor === null}
              onClick={() => toggle(mode)}
            >
              {label}
            </button>
          );
        })}
        {anchor !== null && p.anchorPlaying && <EqIcon playing />}
      </span>
      {filter_active(f) && (
        <button
          type="button"
          className="fb-clear"
          aria-label="Clear filters"
          onClick={() => {
            set_added(new Set());
            onFilter(EMPTY_FILTER);
          }}
        >
          ✕
        </button>
      )}
    </div>
  );
}

function BpmField(props: {
  value: string;
  focus: boolean;
  onChange(v: string): void;
  onLeave(empty: boolean): void;
  onRemove(): void;
}) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (props.focus) input.current?.focus();
  }, [props.focus]);
  return (
    <label className="fb-bpm">
      <span className="fb-label">BPM</span>
      <input
        ref={input}
        value={props.value}
        placeholder="120-128"
        title="120-128, 128 (±2), 128+ or -128"
        aria-label="BPM range"
        spellCheck={false}
        style={{ width: `${Math.max(7, props.value.length + 1)}ch` }}
        onChange={(e) => props.onChange(e.target.value)}
        onBlur={(e) => props.onLeave(e.target.value === "")}
        onKeyDown={(e) => {
          if (e.key === "Escape" && props.value === "") {
            e.preventDefault();
            props.onRemove();
          } else if (e.key === "Enter" || e.key === "Escape") {
            e.preventDefault();
            e.currentTarget.blur();
          }
        }}
      />
    </label>
  );
}

function EyeIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
      <path d="M1.5 8s2.5-4.5 6.5-4.5S14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8z" strokeLinejoin="round" />
      <circle cx="8" cy="8" r="2" />
    </svg>
  );
}
