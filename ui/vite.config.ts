import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { defineConfig, type Plugin } from "vite";

const require = createRequire(import.meta.url);

// Packages whose code or files end up in the built page; their notices go into licenses.txt.
const CREDITED = [
  "react",
  "react-dom",
  "scheduler",
  "@fontsource/geist",
  "@fontsource/geist-mono",
  "@fontsource/doto",
  "@fontsource/caveat",
];

function package_dir(name: string): string {
  return dirname(require.resolve(`${name}/package.json`));
}

function licence_notice(): string {
  const parts = [
    "tavik: DJ library and crate prep\n\nThe page includes the following software and fonts.\n",
  ];
  for (const name of CREDITED) {
    const dir = package_dir(name);
    const meta = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")) as {
      version: string;
      license: string;
    };
    const text = readFileSync(join(dir, "LICENSE"), "utf8").trim();
    parts.push(`${"=".repeat(72)}\n${name} ${meta.version} (${meta.license})\n\n${text}\n`);
  }
  return parts.join("\n");
}

// The page is embedded in the program and served from a fixed list of files: one script, one
// sheet, the fonts and the notice, all under stable names.
function embedded_assets(): Plugin {
  return {
    name: "lumbra-embedded-assets",
    enforce: "pre",
    // The font packages offer WOFF beside WOFF2; every engine the page runs in reads WOFF2.
    transform(code, id) {
      if (!id.includes("@fontsource") || !id.endsWith(".css")) return null;
      return code.replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, "");
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "licenses.txt", source: licence_notice() });
    },
  };
}

export default defineConfig({
  base: "./",
  cacheDir: process.env.LUMBRA_UI_CACHE_DIR ?? "node_modules/.vite",
  esbuild: { jsx: "automatic" },
  plugins: [embedded_assets()],
  build: {
    target: ["es2022", "safari16"],
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "app.js",
        assetFileNames: (asset) =>
          (asset.names ?? [asset.name]).some((n) => n?.endsWith(".css"))
            ? "app.css"
            : "fonts/[name][extname]",
      },
    },
  },
});
