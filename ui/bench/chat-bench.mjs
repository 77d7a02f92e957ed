// Benchmark of the chat thread, run by hand: `node bench/chat-bench.mjs` from ui/ (after npm ci).
// Builds bench/chat/ (the thread alone with 500 messages) and prints, from Debian's Chromium, the
// median and spread of drawing it from nothing and of one streamed piece added, each to the next
// frame. Goal: the whole thread drawn in under 100 ms.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { build, preview } from "vite";

const UI = resolve(import.meta.dirname, "..");
const out = mkdtempSync(join(tmpdir(), "lumbra-chat-bench-"));
await build({
  root: UI,
  logLevel: "warn",
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(UI, "bench/chat/index.html") } },
});
const server = await preview({ root: UI, logLevel: "warn", build: { outDir: out }, preview: { host: "127.0.0.1", port: 0 } });
const url = `http://127.0.0.1:${server.httpServer.address().port}/bench/chat/index.html`;
const profile = mkdtempSync(join(tmpdir(), "lumbra-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  viewport: { width: 1440, height: 900 },
});
const page = await context.newPage();
page.on("pageerror", (e) => console.error(e.message));
await page.goto(url, { waitUntil: "commit", timeout: 120_000 });
await page.waitForFunction(() => window.benchResults !== undefined, null, { timeout: 300_000 });
const r = await page.evaluate(() => window.benchResults);
const stat = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(1)} ms (min ${s[0].toFixed(1)}, max ${s.at(-1).toFixed(1)}, ${s.length} runs)`;
};
console.log(`thread of ${r.messages} messages, drawn from nothing: ${stat(r.results.render)}`);
console.log(`  of which React's work before layout: ${stat(r.results.script)}`);
console.log(`one streamed piece added to its last answer: ${stat(r.results.chunk)}`);
await context.close();
server.httpServer.close();
rmSync(profile, { recursive: true, force: true });
rmSync(out, { recursive: true, force: true });
