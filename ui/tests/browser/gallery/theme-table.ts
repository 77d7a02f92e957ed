// The theme's custom properties as the page must show them, from theme-table.json (shared with
// the real window's check): each name with its dark and light value, null where a theme leaves
// the property unset.
import { readFileSync } from "node:fs";

type Row = [name: string, dark: string | null, light: string | null];

export const THEME_TABLE: Row[] = JSON.parse(
  readFileSync(new URL("./theme-table.json", import.meta.url), "utf8"),
) as Row[];

// A value with every var() replaced from the same theme's column, as the computed style shows it.
export function resolved(value: string, theme: "dark" | "light"): string {
  const column = theme === "dark" ? 1 : 2;
  return value.replace(/var\((--[a-z0-9-]+)\)/g, (_, name: string) => {
    const row = THEME_TABLE.find((r) => r[0] === name);
    return resolved((row?.[column] as string | null) ?? "", theme);
  });
}

export const BACKGROUND = { dark: [0x26, 0x28, 0x2a], light: [0xe9, 0xe6, 0xdf] } as const;
