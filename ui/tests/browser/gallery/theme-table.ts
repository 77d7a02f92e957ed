// The theme's custom properties as the page must show them: each name with its dark and light
// value. "same" values repeat the dark one; an absent value is a property the theme does not set.
type Row = [name: string, dark: string | null, light: string | null];

const SAME = Symbol("same");
const raw: [string, string | null, string | null | typeof SAME][] = [
  ["--bg", "#26282a", "#e9e6df"],
  ["--sd", "#0000008c", "#766a5652"],
  ["--sl", "#ffffff0d", "#fffffff2"],
  ["--raise", "8px 8px 18px var(--sd), -8px -8px 18px var(--sl)", SAME],
  ["--raise-sm", "4px 4px 10px var(--sd), -4px -4px 10px var(--sl)", SAME],
  ["--inset", "inset 3px 3px 7px var(--sd), inset -3px -3px 7px var(--sl)", SAME],
  ["--face", "linear-gradient(145deg, #2d2f33, #222427)", "linear-gradient(145deg, #f6f4ef, #e1ddd5)"],
  ["--face-card", "linear-gradient(145deg, #2a2c2f, #242628)", "linear-gradient(145deg, #f1eee8, #e4e0d9)"],
  ["--rim", "inset 1px 1px 0 #ffffff0f", "inset 1px 1px 0 #ffffffe6"],
  [
    "--well",
    "inset 3px 3px 8px #000c, inset -2px -2px 6px #ffffff0a, -1px -1px 0 #00000040, 1px 1px 0 #ffffff0d",
    "inset 2px 2px 5px #303a1e59, inset -1px -1px 2px #ffffff59, 1px 1px 0 #fffffff2, -1px -1px 0 #5a503c1f",
  ],
  ["--card", "var(--bg)", SAME],
  ["--card-hi", "var(--bg)", SAME],
  ["--control", "#2c2e31", "#ece9e2"],
  ["--control-hi", "#303236", "#f1eee8"],
  ["--line", "#00000059", "#463c2821"],
  ["--line-soft", "#00000038", "#463c2812"],
  ["--ink", "#ece8de", "#23211c"],
  ["--ink-2", "#c9c4b7", "#4b473f"],
  ["--muted", "#8b877d", "#8f897d"],
  ["--display", "#0d0e10", "linear-gradient(165deg, #d6dfbf 0%, #c8d3ac 60%, #bfcba2 100%)"],
  ["--display-ink", "#ede8da", "var(--lcd-ink)"],
  ["--display-dim", "#8a8578", "#6c7858"],
  ["--accent", "#ff6a2b", "#e4541c"],
  ["--ok", "#3ddc84", "#1e9a56"],
  ["--warn", "#ffae1a", "#d48700"],
  ["--key-s", "75%", "62%"],
  ["--key-l", "68%", "40%"],
  ["--tag-own", "#ede8da", "#92c125"],
  ["--wv-peak", "#34363a", "#22281b2e"],
  ["--wv-peak-played", "#6f6b62", "#22281b52"],
  ["--wv-body", "#8a8578", "#22281b73"],
  ["--wv-body-played", "#ede8da", "#22281be0"],
  ["--wv-grid", "#45474b", "#22281b2e"],
  ["--wv-grid-phrase", "#6a665c", "#22281b59"],
  ["--wv-grid-big", "#8a8578", "#22281b99"],
  ["--wv-cue", "", "#22281b"],
  ["--wv-cue-text", "#141517", "#cbd5b2"],
  ["--wv-head", "#ffffff", "#e0321f"],
  ["--dot-on", "#ede8da", "#22281b"],
  ["--dot-off", "#26282c", "#22281b14"],
  ["--dot-dim", "#7d796f", "#22281b4d"],
  ["--sans", '"Geist", system-ui, sans-serif', SAME],
  ["--mono", '"Geist Mono", ui-monospace, monospace', SAME],
  ["--doto", '"Doto", var(--mono)', SAME],
  ["--led-on", null, "#34cf78"],
  ["--led-glow", null, "0 0 6px #34cf78a6, 0 0 2px #34cf78cc"],
  ["--led-hot", null, "#ffad1f"],
  ["--led-hot-glow", null, "0 0 6px #ffad1fa6, 0 0 2px #ffad1fcc"],
  ["--lcd", null, "#cbd5b2"],
  ["--lcd-ink", null, "#22281b"],
];

export const THEME_TABLE: Row[] = raw.map(([name, dark, light]) => [name, dark, light === SAME ? dark : light]);

// A value with every var() replaced from the same theme's column, as the computed style shows it.
export function resolved(value: string, theme: "dark" | "light"): string {
  const column = theme === "dark" ? 1 : 2;
  return value.replace(/var\((--[a-z0-9-]+)\)/g, (_, name: string) => {
    const row = THEME_TABLE.find((r) => r[0] === name);
    return resolved((row?.[column] as string | null) ?? "", theme);
  });
}

export const BACKGROUND = { dark: [0x26, 0x28, 0x2a], light: [0xe9, 0xe6, 0xdf] } as const;
