// The browser preview's URL parameters, read in one place. Each entry names a parameter and how
// its text is read; a missing or unreadable value gives the default.

import type { Stick } from "../bridge/records";

interface Spec<T> {
  name: string;
  read: (text: string) => T | undefined;
  fallback: T;
}

const whole = (min: number, max: number) => (text: string) => {
  if (!/^\d+$/.test(text)) return undefined;
  const n = Number(text);
  return n >= min && n <= max ? n : undefined;
};

// A list of sticks in the back end's JSON form, standing in for the demo's two.
const stick_list = (text: string): Stick[] | undefined => {
  try {
    const v: unknown = JSON.parse(text);
    if (!Array.isArray(v)) return undefined;
    const ok = v.every(
      (s: Partial<Stick> | null) =>
        typeof s === "object" &&
        s !== null &&
        typeof s.name === "string" &&
        typeof s.path === "string" &&
        typeof s.format === "string" &&
        typeof s.fat32 === "boolean" &&
        typeof s.size === "number" &&
        typeof s.free === "number" &&
        (s.holds === "lumbra" || s.holds === "rekordbox" || s.holds === "empty") &&
        (s.last === null || (typeof s.last === "object" && Array.isArray(s.last.top))),
    );
    return ok ? (v as Stick[]) : undefined;
  } catch {
    return undefined;
  }
};

const PARAMS = {
  // Size of the generated library; 14 is the demo library.
  tracks: { name: "tracks", read: whole(0, 1_000_000), fallback: 14 } as Spec<number>,
  // Extra generated crates, ten to a folder, for large-library runs.
  crates: { name: "crates", read: whole(0, 100_000), fallback: 0 } as Spec<number>,
  sticks: { name: "sticks", read: stick_list, fallback: null } as Spec<Stick[] | null>,
  // Entries of an extra, long recorded set (three minutes each), for benchmark runs.
  setEntries: { name: "setEntries", read: whole(0, 10_000), fallback: 0 } as Spec<number>,
  // Answers in tasks of their own, as the window's bridge gives them (`?apart=1`), for benchmark
  // runs: answered at once, a click's own task would also hold the stand-in's work.
  apart: { name: "apart", read: (text) => (text === "1" ? true : text === "0" ? false : undefined), fallback: false } as Spec<boolean>,
};

export type PreviewParams = { [K in keyof typeof PARAMS]: (typeof PARAMS)[K]["fallback"] };

export function read_preview_params(search: string = window.location.search): PreviewParams {
  const query = new URLSearchParams(search);
  const out: Record<string, unknown> = {};
  for (const [key, spec] of Object.entries(PARAMS)) {
    const text = query.get(spec.name);
    out[key] = (text === null ? undefined : spec.read(text)) ?? spec.fallback;
  }
  return out as PreviewParams;
}
