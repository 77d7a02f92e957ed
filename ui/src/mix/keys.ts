// Camelot keys: their text form, the distance between two keys on the wheel and the hue a key is
// drawn in.

export interface CamelotKey {
  number: number;
  letter: "A" | "B";
}

const CAMELOT = /^(\d{1,2})([AB])$/;

// Anything not of the form "8A" / "12B" is no key.
export function parse_key(text: string | null | undefined): CamelotKey | null {
  if (typeof text !== "string") return null;
  const m = CAMELOT.exec(text);
  if (m === null) return null;
  return { number: Number(m[1]), letter: m[2] as "A" | "B" };
}

// The 24 keys in picker order: "1A", "1B", "2A", ... "12B".
export const CAMELOT_KEYS: readonly string[] = Array.from(
  { length: 24 },
  (_, i) => `${Math.floor(i / 2) + 1}${i % 2 === 0 ? "A" : "B"}`,
);

// Steps around the wheel plus one for a change between minor and major; null unless both parse.
export function key_distance(
  a: string | null | undefined,
  b: string | null | undefined,
): number | null {
  const ka = parse_key(a);
  const kb = parse_key(b);
  if (ka === null || kb === null) return null;
  const d = (((ka.number - kb.number) % 12) + 12) % 12;
  return Math.min(d, 12 - d) + (ka.letter === kb.letter ? 0 : 1);
}

export function key_hue(text: string | null | undefined): number {
  const k = parse_key(text);
  if (k === null) return 0;
  return ((((k.number - 1) * 30 + 160) % 360) + 360) % 360;
}

// Saturation and lightness come from the theme, so the colour reads on both backgrounds.
export function key_colour(text: string | null | undefined): string {
  return `hsl(${key_hue(text)} var(--key-s) var(--key-l))`;
}
