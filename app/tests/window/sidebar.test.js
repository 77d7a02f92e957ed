// The sidebar, the crate picker and the inspector in the real window: ⌘N makes a crate, the
// picker puts the selected track in it, and a rating set with the fader survives a restart.
// Screenshots of both parts go to the build folder, to compare WebKitGTK's drawing with Chromium's.

import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {By, Key} from 'selenium-webdriver';

import {invoke, makeFolders, makeLibrary, openSession, photograph, startXvfb, until} from './harness.js';

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

const loaded = (driver) => until('the page to show the library', () => driver.executeScript(
    'return document.body.dataset.loaded === "true" && document.querySelector(".ins-screen") !== null;'));

const text = (driver, css) => driver.executeScript(
    'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', css);

async function library(driver) {
  const answer = await invoke(driver, 'library_state', {});
  assert.ok(answer.ok, JSON.stringify(answer));
  return answer.value;
}

test('⌘N makes a crate, the crate picker fills it, and a rating outlives a restart', async () => {
  const folders = makeFolders('sidebar');
  makeLibrary(folders);
  try {
    const first = await openSession(folders, xvfb.display);
    const {driver} = first;
    let selected;
    try {
      await loaded(driver);
      await driver.actions().keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform();
      const field = await until('the naming field', async () =>
          (await driver.findElements(By.css('input[placeholder="New crate"]')))[0]);
      await field.sendKeys('Digging', Key.ENTER);
      await until('the new crate', async () =>
          (await text(driver, '.sb-row.crate .sb-name')).includes('Digging'));

      // Back to all tracks; the first row is selected. ⇧A opens the picker, whose first row is
      // the new crate, the A-target.
      await driver.findElement(By.xpath('//button[.//span[text()="All tracks"]]')).click();
      await loaded(driver);
      await driver.actions().keyDown(Key.SHIFT).sendKeys('a').keyUp(Key.SHIFT).perform();
      const search = await until('the crate picker', async () =>
          (await driver.findElements(By.css('[role=dialog][aria-label="Add to crate"] input')))[0]);
      await search.sendKeys(Key.ENTER);
      const state = await until('the track in the crate', async () => {
        const s = await library(driver);
        const crate = s.crates.find((c) => c.name === 'Digging');
        return crate?.loose.length === 1 ? s : null;
      });
      selected = state.crates.find((c) => c.name === 'Digging').loose[0];

      const fader = await driver.findElement(By.css('[role=slider][aria-label="Rating"]'));
      await fader.sendKeys('3');
      await until('the rating stored', async () =>
          (await library(driver)).tracks.find((t) => t.id === selected)?.rating === 3);

      // Fonts in, and two frames drawn since.
      await photograph(driver, 'window-sidebar-inspector.png');
    } finally {
      await first.close();
    }

    const second = await openSession(folders, xvfb.display);
    try {
      await loaded(second.driver);
      const s = await library(second.driver);
      assert.equal(s.tracks.find((t) => t.id === selected).rating, 3);
      assert.deepEqual(s.crates.find((c) => c.name === 'Digging').loose, [selected]);
      // The first row is selected again after the start: the fader shows the stored rating.
      const shown = await second.driver.findElement(By.css('[role=slider]')).getAttribute('aria-valuetext');
      assert.equal(shown, '3 of 5');
    } finally {
      await second.close();
    }
  } finally {
    folders.remove();
  }
});
