// Benchmark, run by hand: lines of a fake agent reaching the page in the real window. The system's
// node runs a fake adapter that, asked "go N", writes N lines of 1 KB (JSON-RPC notifications
// numbered from 0) at once; the page's "agent" subscription counts them and checks their order.
// The time runs in the page from just before the agent_send until the last line is handled.
//
//   TAVIK_BINARY=build/release/app/tavik node app/tests/window/bench/agent_lines_window.js [lines [rounds]]

import {mkdirSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';

process.env.TAVIK_FIXTURE ??= 'unused';
const {invoke, makeFolders, openSession, startXvfb, until} = await import('../harness.js');

const lines = Number(process.argv[2] ?? 10000);
const rounds = Number(process.argv[3] ?? 3);

const adapter = `
const readline = require('node:readline');
readline.createInterface({input: process.stdin}).on('line', (line) => {
  const [word, count] = line.split(' ');
  if (word !== 'go') return;
  const head = (i) => '{"jsonrpc":"2.0","method":"bench","params":{"seq":' + i + ',"pad":"';
  const tail = '"}}';
  let text = '';
  for (let i = 0; i < Number(count); ++i) {
    const start = head(i);
    text += start + 'x'.repeat(1024 - start.length - tail.length) + tail + '\\n';
  }
  process.stdout.write(text);
});
`;

const folders = makeFolders('agent-bench');
const music = join(folders.home, 'Music', 'vux-crates');
mkdirSync(music, {recursive: true});
const base = join(folders.base, 'adapter', 'app');
mkdirSync(base, {recursive: true});
const script = join(folders.base, 'adapter', 'node_modules', '@agentclientprotocol',
                    'claude-agent-acp', 'dist', 'index.js');
mkdirSync(dirname(script), {recursive: true});
writeFileSync(script, adapter);

const xvfb = await startXvfb();
try {
  const session = await openSession(folders, xvfb.display,
                                    {LUMBRA_NODE: process.execPath, LUMBRA_AGENT_BASE: base});
  try {
    const {driver} = session;
    await until('the bridge', () => driver.executeScript('return !!window.__TAVIK_IPC__;'));
    // The page's own start-up (first library load and render) holds the main loop for a while.
    await new Promise((resolve) => setTimeout(resolve, 5000));
    const started = await invoke(driver, 'agent_start', {});
    if (!started.ok) throw new Error(`agent_start: ${started.error}`);
    await driver.executeScript(`
      window.__bench = {count: 0, disorder: 0, bytes: 0, start: 0, end: 0};
      window.__TAVIK_IPC__.listen('agent', (line) => {
        const b = window.__bench;
        if (JSON.parse(line).params.seq !== b.count) b.disorder += 1;
        b.count += 1;
        b.bytes += line.length;
        b.end = performance.now();
      });`);
    for (let round = 1; round <= rounds; ++round) {
      await driver.executeScript(`
        Object.assign(window.__bench, {count: 0, disorder: 0, bytes: 0, start: performance.now()});
        window.__TAVIK_IPC__.invoke('agent_send', {line: 'go ' + arguments[0]});`, lines);
      // A bound against a hang, not a measure.
      await until('every line in the page', async () =>
        (await driver.executeScript('return window.__bench.count;')) >= lines, 120);
      await new Promise((resolve) => setTimeout(resolve, 500));  // any extra line would come now
      const b = await driver.executeScript('return window.__bench;');
      const ms = b.end - b.start;
      console.log(`round ${round}: ${b.count} of ${lines} lines (${(b.bytes / 1e6).toFixed(1)} MB) ` +
                  `in ${ms.toFixed(0)} ms, ${b.disorder} out of order, ` +
                  `${Math.max(0, lines - b.count)} lost, ${Math.max(0, b.count - lines)} extra`);
    }
    await invoke(driver, 'agent_send', {line: 'done'});
  } finally {
    await session.close();
  }
} finally {
  await xvfb.stop();
  folders.remove();
}
