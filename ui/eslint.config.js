// Lint for the page. Besides the recommended rules, one rule keeps the import direction: a folder
// of src/ may import only from folders of lower layers (and from itself).
import js from "@eslint/js";
import globals from "globals";
import tseslint from "typescript-eslint";

// From the bottom up. A later page feature adds its folder to the layer it belongs to.
const LAYERS = [
  ["bridge", "prefs", "format"],
  ["theme", "styles"],
  ["controls"],
  ["preview"],
  ["mix"],
  ["settings"],
  ["shell"],
  ["filter"],
  ["tracklist"],
  ["console"],
  ["timeline"],
  ["export", "record"],
  ["sidebar", "inspector"],
  ["recordings", "agent"],
  ["shell/frame"],
  ["placeholder", "gallery"],
];

const direction = LAYERS.flatMap((layer, level) =>
  layer.map((folder) => {
    const above = LAYERS.slice(level + 1).flat();
    const beside = layer.filter((f) => f !== folder);
    const forbidden = [...above, ...beside];
    return {
      files: [`src/${folder}/**/*.{ts,tsx}`],
      rules: {
        "no-restricted-imports": [
          "error",
          {
            patterns: forbidden.map((f) => ({
              group: [`**/${f}/*`, `**/${f}`],
              message: `src/${folder} sits below or beside src/${f} and may not import from it.`,
            })),
          },
        ],
      },
    };
  }),
);

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser } },
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["tests/**", "bench/**", "*.config.*", "vitest.workspace.ts"],
    languageOptions: { globals: { ...globals.node } },
  },
  ...direction,
);
