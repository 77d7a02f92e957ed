// What the chat keeps in local storage: the last session's id and the options the user set. Each
// value is read as untrusted: anything unreadable or of the wrong type counts as absent, and a
// failed write is passed over.

export const SESSION_KEY = "lumbra.claude.session";
export const SETTINGS_KEY = "lumbra.claude.settings";
// Before the settings object, only the mode was kept.
export const MODE_KEY = "lumbra.claude.mode";

export type StoredSettings = Record<string, string>;

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function storage(): KeyValueStore | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function read(key: string, store: KeyValueStore | null): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string, store: KeyValueStore | null): void {
  try {
    store?.setItem(key, value);
  } catch {
    // Full or refused: the chat works on without it.
  }
}

export function read_session_id(store = storage()): string | null {
  const id = read(SESSION_KEY, store);
  return id === null || id === "" ? null : id;
}

export function write_session_id(id: string, store = storage()): void {
  write(SESSION_KEY, id, store);
}

function parse_settings(text: string | null): StoredSettings | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const out: StoredSettings = {};
  for (const [id, v] of Object.entries(value)) {
    if (typeof v === "string" && id !== "__proto__") out[id] = v;
  }
  return out;
}

export function read_settings(store = storage()): StoredSettings {
  const settings = parse_settings(read(SETTINGS_KEY, store));
  if (settings !== null) return settings;
  const mode = read(MODE_KEY, store);
  return mode === null || mode === "" ? {} : { mode };
}

export function write_settings(settings: StoredSettings, store = storage()): void {
  write(SETTINGS_KEY, JSON.stringify(settings), store);
}
