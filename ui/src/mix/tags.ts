// The fixed tag vocabulary (roles a track plays in a set, moods with their hues, reasons to flag a
// track) and the colour each tag is drawn in.
import type { TrackInfo } from "../bridge/records";

export const ROLES: readonly string[] = [
  "opener",
  "warm-up",
  "padding",
  "banger",
  "breather",
  "closer",
];

export const MOOD_HUES: ReadonlyMap<string, number> = new Map([
  ["dark", 268],
  ["deep", 222],
  ["hypnotic", 292],
  ["chill", 186],
  ["sunny", 44],
  ["euphoric", 328],
]);

export const MOODS: readonly string[] = [...MOOD_HUES.keys()];

export const FLAG_REASONS: readonly string[] = [
  "check",
  "wrong bpm",
  "wrong key",
  "bad audio",
  "bad tags",
  "duplicate",
  "remove",
];

export const is_role = (tag: string) => ROLES.includes(tag);
export const is_mood = (tag: string) => MOOD_HUES.has(tag);

export function tag_colour(tag: string): string {
  const hue = MOOD_HUES.get(tag);
  if (hue !== undefined) return `hsl(${hue} 80% 64%)`;
  if (is_role(tag)) return "var(--accent)";
  return "var(--tag-own)";
}

// The tags the user made up: neither role nor mood, once each, sorted.
export function custom_tags(tracks: readonly Pick<TrackInfo, "tags">[]): string[] {
  const own = new Set<string>();
  for (const t of tracks) for (const tag of t.tags) if (!is_role(tag) && !is_mood(tag)) own.add(tag);
  return [...own].sort();
}

// "  Late  Night " -> "late-night".
export function normalise_tag(text: string): string {
  return text.trim().toLowerCase().replace(/\s+/g, "-");
}
