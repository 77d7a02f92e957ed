// The look in the real window: every custom property of the theme table read back from the root
// element in both themes, and the page's background as painted.

import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {after, before, test} from 'node:test';
import {inflateSync} from 'node:zlib';

import {By} from 'selenium-webdriver';

import {makeFolders, makeLibrary, openSession, photograph, reloadInTheme, startXvfb, until} from './harness.js';

const TABLE = JSON.parse(readFileSync(
    new URL('../../../ui/tests/browser/gallery/theme-table.json', import.meta.url), 'utf8'));
const BACKGROUND = {dark: [0x26, 0x28, 0x2a], light: [0xe9, 0xe6, 0xdf]};

// A value with its var() references replaced from the same theme's column.
function resolved(value, column) {
  return value.replace(/var\((--[a-z0-9-]+)\)/g,
                       (_, name) => resolved(TABLE.find((r) => r[0] === name)?.[column] ?? '', column));
}
const squeeze = (v) => v.replace(/\s+/g, ' ').trim();

// The first pixel of a PNG (8-bit RGB or RGBA): every row filter predicts it from zeros.
function firstPixel(png) {
  let at = 8;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') data.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(data));
  return [rows[1], rows[2], rows[3]];
}

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

test('the window shows every theme property as listed and paints the theme background', async () => {
  const folders = makeFolders('look');
  makeLibrary(folders);
  const session = await openSession(folders, xvfb.display);
  const {driver} = session;
  try {
    for (const [theme, column] of [['dark', 1], ['light', 2]]) {
      await reloadInTheme(driver, theme);
      const shown = await driver.executeScript(`
        const style = getComputedStyle(document.documentElement);
        return arguments[0].map((name) => style.getPropertyValue(name).trim());`,
      TABLE.map((r) => r[0]));
      const got = Object.fromEntries(TABLE.map((r, i) => [r[0], squeeze(shown[i])]));
      const want = Object.fromEntries(TABLE.map((r) => [r[0], squeeze(resolved(r[column] ?? '', column))]));
      assert.deepEqual(got, want, theme);

      // Nothing of the page drawn over the background, then two frames.
      await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const hide = document.createElement('style');
        hide.textContent = '#root { visibility: hidden !important; }';
        document.head.append(hide);
        requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
      const pixel = firstPixel(Buffer.from(await driver.takeScreenshot(), 'base64'));
      assert.deepEqual(pixel, BACKGROUND[theme], theme);

      // The settings sheet over the page, opened from the strip, photographed.
      await driver.navigate().refresh();
      await until('the library', () => driver.executeScript(
          'return document.body.dataset.loaded === "true" && document.documentElement.dataset.theme === arguments[0];',
          theme));
      await driver.findElement(By.css('button[aria-label="Settings"]')).click();
      const sheet = await until('the settings sheet', async () =>
        (await driver.findElements(By.css('[role="dialog"][aria-label="Settings"]')))[0]);
      assert.match(await sheet.getText(), /LIBRARY/);
      await photograph(driver, `window-settings-${theme}.png`);
    }
    await driver.executeScript('localStorage.removeItem("lumbra.prefs");');
    // Without its variable the page gets no gallery switch.
    assert.deepEqual(await driver.executeScript('return window.__TAVIK_IPC__.test;'), {});
  } finally {
    await session.close();
    folders.remove();
  }
});

test('LUMBRA_TEST_GALLERY=1 hands the page the gallery switch', async () => {
  const folders = makeFolders('gallery');
  makeLibrary(folders);
  const session = await openSession(folders, xvfb.display, {LUMBRA_TEST_GALLERY: '1'});
  try {
    await until('the bridge', () => session.driver.executeScript('return !!window.__TAVIK_IPC__;'));
    assert.deepEqual(await session.driver.executeScript('return window.__TAVIK_IPC__.test;'), {gallery: true});
  } finally {
    await session.close();
    folders.remove();
  }
});
