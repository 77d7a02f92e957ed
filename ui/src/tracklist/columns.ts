// The list's columns, left to right, and which of them the user may hide.

export type ColumnId = "light" | "time" | "title" | "artist" | "style" | "bpm" | "key" | "rating" | "length" | "bag";

export const HIDEABLE: ReadonlyArray<{ id: ColumnId; label: string }> = [
  { id: "artist", label: "Artist" },
  { id: "style", label: "Style" },
  { id: "bpm", label: "BPM" },
  { id: "key", label: "Key" },
  { id: "rating", label: "Rating" },
  { id: "length", label: "Length" },
];

const WIDTHS: Record<ColumnId, string> = {
  light: "10px",
  time: "58px",
  title: "minmax(0, 1fr)",
  artist: "minmax(0, 0.8fr)",
  style: "160px",
  bpm: "48px",
  key: "40px",
  rating: "58px",
  length: "54px",
  bag: "18px",
};

export const COLUMN_ORDER: readonly ColumnId[] = ["light", "time", "title", "artist", "style", "bpm", "key", "rating", "length", "bag"];

export interface ColumnSet {
  shown: ReadonlySet<ColumnId>;
  order: readonly ColumnId[];
  // The grid template every row and the header share.
  template: string;
}

// time: "TIME", "AT" or null when there is no time column; bag: whether the bag column shows.
export function columns(hidden: readonly string[], time: string | null, bag: boolean): ColumnSet {
  const shown = COLUMN_ORDER.filter((c) => {
    if (c === "time") return time !== null;
    if (c === "bag") return bag;
    return !hidden.includes(c);
  });
  return { shown: new Set(shown), order: shown, template: shown.map((c) => WIDTHS[c]).join(" ") };
}

// A crate's name as rows and menus show it: up to its first " · ".
export const short_name = (name: string) => {
  const at = name.indexOf(" · ");
  return at < 0 ? name : name.slice(0, at);
};
