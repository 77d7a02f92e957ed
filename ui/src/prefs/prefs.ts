// The page's own settings, one JSON object in local storage. What is stored there is outside
// input: a field of the wrong type reads as if it were absent, so as its default.

export type ThemeMode = "auto" | "light" | "dark";

export interface Prefs {
  theme?: ThemeMode;
  autoNext: boolean;
  output?: string;
  recInput?: string;
  recPair?: number;
  hiddenCols?: string[];
  closedFolders?: number[];
  archivedOpen?: boolean;
  closedSetFolders?: number[];
  setsArchivedOpen?: boolean;
  navHidden?: boolean;
  timeline?: boolean;
  browse?: "sound" | "mix";
  target?: number;
}

// The defaults of the fields a reader would otherwise find absent.
export const PREF_DEFAULTS = {
  theme: "auto",
  autoNext: true,
  recPair: 0,
  hiddenCols: [],
  closedFolders: [],
  archivedOpen: false,
  closedSetFolders: [],
  setsArchivedOpen: false,
  navHidden: false,
  timeline: false,
  browse: "sound",
} as const satisfies Partial<Prefs>;

export const PREFS_KEY = "lumbra.prefs";

const is_id = (v: unknown): boolean => Number.isSafeInteger(v);
const one_of =
  (...values: unknown[]) =>
  (v: unknown) =>
    values.includes(v);
const is_bool = (v: unknown) => typeof v === "boolean";
const is_text = (v: unknown) => typeof v === "string";
const list_of = (each: (v: unknown) => boolean) => (v: unknown) =>
  Array.isArray(v) && v.every(each);

const VALID: Record<keyof Prefs, (v: unknown) => boolean> = {
  theme: one_of("auto", "light", "dark"),
  autoNext: is_bool,
  output: is_text,
  recInput: is_text,
  recPair: (v) => is_id(v) && (v as number) >= 0,
  hiddenCols: list_of(is_text),
  closedFolders: list_of(is_id),
  archivedOpen: is_bool,
  closedSetFolders: list_of(is_id),
  setsArchivedOpen: is_bool,
  navHidden: is_bool,
  timeline: is_bool,
  browse: one_of("sound", "mix"),
  target: is_id,
};

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// {autoNext: true} overlaid with the stored object; fields of this table that hold a value of the
// wrong type are left out (autoNext stays true). Fields outside the table are kept as stored.
export function read_prefs(): Prefs {
  const prefs: Prefs = { autoNext: true };
  let stored: unknown;
  try {
    const text = storage()?.getItem(PREFS_KEY);
    if (text == null) return prefs;
    stored = JSON.parse(text);
  } catch {
    return prefs;
  }
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return prefs;
  const out = prefs as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(stored)) {
    const valid = VALID[key as keyof Prefs];
    if (valid === undefined || valid(value)) out[key] = value;
  }
  return prefs;
}

// Stores the whole object; a storage that refuses is ignored.
export function write_prefs(prefs: Prefs): void {
  try {
    storage()?.setItem(PREFS_KEY, JSON.stringify(prefs));
  } catch {
    // Full, disabled or private storage: the settings last until the page closes.
  }
}
