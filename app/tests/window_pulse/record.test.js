// The record sheet in the real window on the private PulseAudio of the sound tests: it lists the
// server's inputs, opens its default one (the monitor of the default sink, which hears the
// player), meters a tone played into that sink, closes the input with the sheet, and is
// photographed in both themes.

import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {invoke, makeFolders, makeTone, openSession, photograph, reloadInTheme, soundServer, startXvfb, until} from '../window/harness.js';

const sound = soundServer();

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

test('the record sheet lists "Monitor of DeckA", meters it and closes it again', async () => {
  const folders = makeFolders('record');
  try {
    // A 30-second tone at -12 dBFS.
    const track = makeTone(folders, 44100, 30, 'gain', '-12');
    const session = await openSession(folders, xvfb.display, sound);
    const {driver} = session;
    try {
      for (const theme of ['dark', 'light']) {
        await reloadInTheme(driver, theme);
        await driver.executeScript(`
          window.__heard = {recorder: [], levels: []};
          window.__TAVIK_IPC__.listen('recorder', (s) => window.__heard.recorder.push(s));
          window.__TAVIK_IPC__.listen('rec-levels', (l) => window.__heard.levels.push(l));`);

        await driver.findElement({css: 'button[aria-label="Record"]'}).click();
        const sheet = await until('the record sheet', async () =>
          (await driver.findElements({css: '[role="dialog"][aria-label="Record"]'}))[0]);
        const input = await sheet.findElement({css: 'button[aria-label="Input"]'});
        // No mixer among the server's inputs: the back end opens its default.
        // WebKit's driver reads no text from the picker's button, so the page is asked.
        const shown = (el) => driver.executeScript('return arguments[0].textContent;', el);
        await until('the default input to open', async () => (await shown(input)).includes('Monitor of DeckA'));
        await until('two channels metered', () => driver.executeScript(
            'return window.__heard.levels.some((l) => l.length === 2);'));
        assert.equal((await sheet.findElements({css: '.rec-pair'})).length, 0);
        // The tone reaches the monitor: -12 dBFS reads 0.75, twelve of the sixteen LEDs.
        assert.deepEqual(await invoke(driver, 'player_load', {id: track.id, start: 0, play: true}),
                         {ok: true, value: null});
        await until('the meters to light', () => driver.executeScript(`
          const lit = [...document.querySelectorAll('.rec-side')].map((m) => m.querySelectorAll('.mled:not(.off)').length);
          return lit.length === 2 && lit.every((n) => n >= 11 && n <= 13);`));
        assert.match(await shown(sheet), /\d+(\.\d+)? kHz · 24-bit/);
        const start = await sheet.findElement({css: 'button[aria-label="Start recording"]'});
        assert.equal(await start.isEnabled(), true);

        await input.click();
        const options = await until('the input list', async () => {
          const found = await driver.findElements({css: '[role="listbox"][aria-label="Input"] [role="option"]'});
          return found.length > 0 && found;
        });
        const labels = await Promise.all(options.map(shown));
        assert.ok(labels.some((l) => /^Monitor of DeckA · 2 ch · \d+(\.\d+)? kHz$/.test(l)), labels.join(' | '));
        await photograph(driver, `window-record-inputs-${theme}.png`);
        await input.click();
        await until('the list to close', async () =>
          (await driver.findElements({css: '[role="listbox"][aria-label="Input"]'})).length === 0);
        await photograph(driver, `window-record-${theme}.png`);

        assert.deepEqual(await invoke(driver, 'player_toggle', {}), {ok: true, value: null});
        await sheet.findElement({xpath: './/button[normalize-space()="ESC"]'}).click();
        await until('the sheet to close', async () =>
          (await driver.findElements({css: '[role="dialog"][aria-label="Record"]'})).length === 0);
        await until('the input to close', () => driver.executeScript(`
          const seen = window.__heard.recorder;
          return seen.some((s) => s.input === 'Monitor of DeckA') && seen.at(-1).input === null;`));
      }
      await driver.executeScript('localStorage.removeItem("lumbra.prefs");');
    } finally {
      await session.close();
    }
  } finally {
    folders.remove();
  }
});
