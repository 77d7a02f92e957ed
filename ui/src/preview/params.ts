// The browser preview's URL parameters, read in one place. Each entry names a parameter and how
// its text is read; a missing or unreadable value gives the default.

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

const PARAMS = {
  // Size of the generated library; 14 is the demo library.
  tracks: { name: "tracks", read: whole(0, 1_000_000), fallback: 14 } as Spec<number>,
  // Extra generated crates, ten to a folder, for large-library runs.
  crates: { name: "crates", read: whole(0, 100_000), fallback: 0 } as Spec<number>,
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
