// The agent bridge in the real window, with a fake agent: a fake Node.js (a shell script given by
// LUMBRA_NODE) that runs the adapter found from LUMBRA_AGENT_BASE as a shell script. A call
// before any start is refused; quitting with an agent running leaves neither it nor what it
// started alive.

import assert from 'node:assert/strict';
import {existsSync, mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {after, before, test} from 'node:test';

import {invoke, makeFolders, makeLibrary, openSession, running, startXvfb, until} from './harness.js';

// The process group of a running process.
const group = (pid) => Number(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[2]);

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

// The fake agent: writes its own PID and its child's to `pids`, then echoes each line with CR LF.
function fakeAgent(folders) {
  const node = join(folders.base, 'node-bin', 'node');
  mkdirSync(dirname(node), {recursive: true});
  writeFileSync(node, '#!/bin/sh\nexec /bin/sh "$1"\n', {mode: 0o755});
  const base = join(folders.base, 'adapter', 'app');
  mkdirSync(base, {recursive: true});
  const script = join(folders.base, 'adapter', 'node_modules', '@agentclientprotocol',
                      'claude-agent-acp', 'dist', 'index.js');
  mkdirSync(dirname(script), {recursive: true});
  const pids = join(folders.base, 'agent-pids');
  writeFileSync(script, `sleep 300 &\necho "$$ $!" > '${pids}'\n` +
                        `while IFS= read -r line; do printf '%s\\r\\n' "$line"; done\n`);
  return {env: {LUMBRA_NODE: node, LUMBRA_AGENT_BASE: base, LUMBRA_TEST_CHAT: '1'}, pids};
}

test('the bridge reaches the agent, and SIGTERM leaves no agent process', async () => {
  const folders = makeFolders('agent');
  const {root} = makeLibrary(folders);
  const agent = fakeAgent(folders);
  const session = await openSession(folders, xvfb.display, agent.env);
  const {driver, programPid} = session;
  let pids = [];
  try {
    await until('the bridge', () => driver.executeScript('return !!window.__TAVIK_IPC__;'));
    assert.deepEqual(await driver.executeScript('return window.__TAVIK_IPC__.test;'), {chat: true});
    assert.deepEqual(await invoke(driver, 'agent_send', {line: '{}'}),
                     {ok: false, error: "Claude isn't running"});

    await driver.executeScript(`
      window.__agentLines = [];
      window.__TAVIK_IPC__.listen('agent', (line) => window.__agentLines.push(line));`);
    assert.deepEqual(await invoke(driver, 'agent_start', {}), {ok: true, value: root});
    const line = '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"text":"h\u00e9llo"}}';
    assert.deepEqual(await invoke(driver, 'agent_send', {line}), {ok: true, value: null});
    await until('the echo in the page', async () =>
      (await driver.executeScript('return window.__agentLines.length;')) > 0);
    assert.deepEqual(await driver.executeScript('return window.__agentLines;'), [line]);

    await until('the agent to note its PIDs', () => existsSync(agent.pids) &&
                readFileSync(agent.pids, 'utf8').includes('\n'));
    pids = readFileSync(agent.pids, 'utf8').trim().split(' ').map(Number);
    assert.equal(pids.length, 2);
    assert.ok(pids.every(running), 'the agent and its child run');

    process.kill(programPid, 'SIGTERM');
    // Bounds against a hang, not measures.
    await until('the program to end', () => !running(programPid), 30);
    await until('the agent and its child to be gone', () => !pids.some(running), 10);
  } finally {
    await session.close().catch(() => {});
    // Only when the test failed: ours, by PID, while still in the agent's process group.
    for (const pid of pids.filter((p) => running(p) && group(p) === pids[0])) process.kill(pid, 'SIGKILL');
    folders.remove();
  }
});
