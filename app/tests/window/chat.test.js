// The chat in the real window, behind the real bridge: the system's node runs the page build's
// scripted agent as the adapter (LUMBRA_NODE, LUMBRA_AGENT_BASE), and LUMBRA_TEST_CHAT=1 gives the
// script its way into the chat view. In both themes: a prompt streams a reply with a tool card
// asking first; once the agent has ended, "CLAUDE STOPPED" with "Restart", which starts it again.

import assert from 'node:assert/strict';
import {copyFileSync, existsSync, mkdirSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {after, before, test} from 'node:test';

import {By} from 'selenium-webdriver';

import {makeFolders, makeLibrary, openSession, photograph, reloadInTheme, startXvfb, tavik, until} from './harness.js';

const scripted = join(dirname(tavik), '..', 'ui', 'agent', 'scripted-agent.mjs');

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

// The scripted agent where the program looks for the adapter.
function adapter(folders) {
  const base = join(folders.base, 'adapter', 'app');
  mkdirSync(base, {recursive: true});
  const script = join(folders.base, 'adapter', 'node_modules', '@agentclientprotocol',
                      'claude-agent-acp', 'dist', 'index.js');
  mkdirSync(dirname(script), {recursive: true});
  copyFileSync(scripted, script);
  return {LUMBRA_NODE: process.execPath, LUMBRA_AGENT_BASE: base, LUMBRA_TEST_CHAT: '1'};
}

const chat = (driver) => driver.executeScript('return window.__TAVIK_TEST__.chat_state();');

async function prompt(driver, text) {
  await driver.findElement(By.css('.chat textarea')).sendKeys(text);
  await driver.findElement(By.css('.chat button[aria-label="Send"]')).click();
}

test('a prompt streams a reply and asks first; a stopped agent restarts', {
  skip: existsSync(scripted) ? false : 'the page build made no scripted agent',
}, async () => {
  const folders = makeFolders('chat');
  const {root} = makeLibrary(folders);
  const session = await openSession(folders, xvfb.display, adapter(folders));
  const {driver} = session;
  try {
    for (const theme of ['dark', 'light']) {
      await reloadInTheme(driver, theme);
      await until('the test entry', () => driver.executeScript('return !!window.__TAVIK_TEST__;'));
      await driver.executeScript('window.__TAVIK_TEST__.open_chat();');
      await until('the agent to be ready', async () => (await chat(driver)).status === 'ready', 30);
      assert.equal((await chat(driver)).folder, root, theme);

      await prompt(driver, 'Three warm-up tracks, please');
      const card = await until('a tool card asking', async () =>
        (await driver.findElements(By.css('.chat-tool .chat-allow')))[0], 30);
      const reply = (await chat(driver)).messages.at(-1);
      assert.equal(reply.role, 'assistant', theme);
      assert.ok(reply.parts.some((p) => p.type === 'text' && p.text.length > 0), theme);
      assert.ok(reply.parts.some((p) => p.type === 'tool' && p.approval), theme);
      await photograph(driver, `window-chat-asking-${theme}.png`);

      await card.click();
      await until('the turn to end', async () => !(await chat(driver)).running, 30);
      await prompt(driver, '/exit');
      await until('the agent to have ended', async () => (await chat(driver)).status === 'exited', 30);
      const panel = await driver.findElement(By.css('.chat [role="status"]'));
      assert.match(await panel.getText(), /CLAUDE STOPPED/, theme);
      await photograph(driver, `window-chat-stopped-${theme}.png`);

      await panel.findElement(By.xpath('.//button[normalize-space()="Restart"]')).click();
      await until('the agent to be ready again', async () => (await chat(driver)).status === 'ready', 30);
    }
  } finally {
    await session.close();
    folders.remove();
  }
});
