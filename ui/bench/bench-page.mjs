// What the page's benchmarks start from: one page of bench/ built into a temporary folder, served
// by vite preview on 127.0.0.1, and Debian's Chromium with a fresh profile at 1440 × 900.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { build, preview } from "vite";

export const UI = resolve(import.meta.dirname, "..");

// Debian's Chromium, headless, on a fresh profile folder (the caller removes it after closing).
export async function start_chromium() {
  const profile = mkdtempSync(join(tmpdir(), "lumbra-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
    viewport: { width: 1440, height: 900 },
  });
  return { profile, context };
}

// `page` names the folder under bench/ holding its index.html; `vite` adds to the build's options.
export async function start_bench(page, vite = {}) {
  const out = mkdtempSync(join(tmpdir(), `lumbra-${page}-bench-`));
  await build({
    root: UI,
    logLevel: "warn",
    ...vite,
    build: {
      ...vite.build,
      outDir: out,
      emptyOutDir: true,
      rollupOptions: { input: join(UI, `bench/${page}/index.html`) },
    },
  });
  const server = await preview({ root: UI, logLevel: "warn", build: { outDir: out }, preview: { host: "127.0.0.1", port: 0 } });
  const url = `http://127.0.0.1:${server.httpServer.address().port}/bench/${page}/index.html`;
  const { profile, context } = await start_chromium();
  const stop = async () => {
    await context.close();
    await new Promise((done) => server.httpServer.close(done));
    rmSync(profile, { recursive: true, force: true });
    rmSync(out, { recursive: true, force: true });
  };
  return { url, context, stop };
}

// Median, least and most of a list of milliseconds.
export function stat(values) {
  const s = [...values].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(1)} ms (min ${s[0].toFixed(1)}, max ${s.at(-1).toFixed(1)}, ${s.length} runs)`;
}
