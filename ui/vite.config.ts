import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { defineConfig, type Plugin } from "vite";

const require = createRequire(import.meta.url);

// Packages whose code or files end up in the built page; their notices go into licenses.txt,
// these first, then every other package the bundle holds code of.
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

// The package a module of node_modules belongs to ("@scope/name" or "name") and its folder.
function package_of(id: string): [string, string] | null {
  const at = id.lastIndexOf("/node_modules/");
  if (at < 0) return null;
  const start = at + "/node_modules/".length;
  const [first, second] = id.slice(start).split("/");
  if (first === undefined || first === "") return null;
  const name = first.startsWith("@") && second !== undefined ? `${first}/${second}` : first;
  return [name, id.slice(0, start + name.length)];
}

function licence_text(dir: string): string {
  const file = readdirSync(dir).find((f) => /^licen[cs]e(\.(md|txt))?$/i.test(f));
  if (file === undefined) throw new Error(`no licence file in ${dir}`);
  return readFileSync(join(dir, file), "utf8").trim();
}

function licence_notice(bundled: ReadonlyMap<string, string>): string {
  const parts = [
    "tavik: DJ library and crate prep\n\nThe page includes the following software and fonts.\n",
  ];
  const others = [...bundled.keys()].filter((n) => !CREDITED.includes(n)).sort();
  for (const name of [...CREDITED, ...others]) {
    const dir = bundled.get(name) ?? package_dir(name);
    const meta = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")) as {
      version: string;
      license: string;
    };
    const text = licence_text(dir);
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
    generateBundle(_options, bundle) {
      const bundled = new Map(
        Object.values(bundle).flatMap((file) =>
          file.type === "chunk" ? Object.keys(file.modules).flatMap((id) => {
                const found = package_of(id);
                return found === null ? [] : [found];
              }) : [],
        ),
      );
      this.emitFile({ type: "asset", fileName: "licenses.txt", source: licence_notice(bundled) });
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
    // One script by design (the program embeds it); its size is not a loading concern.
    chunkSizeWarningLimit: 2048,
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
