// Benchmark of the chat thread, run by hand: `node bench/chat-bench.mjs` from ui/ (after npm ci).
// Builds bench/chat/ (the thread alone with 500 messages) and prints, from Debian's Chromium, the
// median and spread of drawing it from nothing and of one streamed piece added, each to the next
// frame. Goal: the whole thread drawn in under 100 ms.
import { start_bench, stat } from "./bench-page.mjs";

const { url, context, stop } = await start_bench("chat");
const page = await context.newPage();
page.on("pageerror", (e) => console.error(e.message));
await page.goto(url, { waitUntil: "commit", timeout: 120_000 });
await page.waitForFunction(() => window.benchResults !== undefined, null, { timeout: 300_000 });
const r = await page.evaluate(() => window.benchResults);
console.log(`thread of ${r.messages} messages, drawn from nothing: ${stat(r.results.render)}`);
console.log(`  of which React's work before layout: ${stat(r.results.script)}`);
console.log(`one streamed piece added to its last answer: ${stat(r.results.chunk)}`);
await stop();
