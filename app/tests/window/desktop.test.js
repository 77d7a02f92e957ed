// The page as a Linux desktop program in the real window: it names the keys a user presses and
// the file manager's reveal, shows paths under the home folder as "~"; the strip moves the window
// as a title bar does; a tooltip never covers an open menu; every background stage of a refresh
// shows in the strip; and without the embedding models the page says what they are for and how
// to place them. The toolkit's own windows (tooltips) and the window's place are the X server's,
// so the pointer here is real (XTest, through lumbra_window_pointer).

import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdirSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {after, before, test} from 'node:test';

import {By, Key} from 'selenium-webdriver';

import {makeDjLibrary} from './dj_library.js';
import {fixture, makeFolders, openSession, photograph, reloadInTheme, startXvfb, until} from './harness.js';

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

const pointerProgram = join(dirname(fixture), 'lumbra_window_pointer');
function pointer(...commands) {
  const done = spawnSync(pointerProgram, commands.map(String),
                         {env: {PATH: process.env.PATH, DISPLAY: xvfb.display}, encoding: 'utf8'});
  if (done.status !== 0) throw new Error(`lumbra_window_pointer: ${done.stderr}`);
  return done.stdout;
}
// The toolkit's tooltips and other override-redirect windows on the screen now.
const popups = () => pointer('popups').trim().split('\n').filter(Boolean);

const loaded = (driver) => until('the library', async () =>
  (await driver.findElement(By.css('body')).getAttribute('data-loaded')) === 'true');

// The screen point of an element's point (dx, dy from its top-left corner, else its centre).
async function onScreen(driver, element, dx = null, dy = null) {
  const {x, y} = await driver.manage().window().getRect();
  const r = await driver.executeScript(
      'const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height];', element);
  return [Math.round(x + r[0] + (dx ?? r[2] / 2)), Math.round(y + r[1] + (dy ?? r[3] / 2))];
}

// Every text of the page a user meets: shown text, hidden labels, tooltips and accessible names.
const WORDS = `
  const texts = [document.body.innerText];
  for (const el of document.querySelectorAll('*')) {
    for (const a of ['title', 'aria-label', 'placeholder']) if (el.hasAttribute(a)) texts.push(el.getAttribute(a));
    if (el.classList.contains('key-label')) texts.push(el.textContent);
  }
  return texts.join('\\n');`;
const MAC = /⌘|⌥|⇧|finder|\/Users\//i;

test('Linux words, paths under home as "~", the strip as a window drag region, no tooltip over a menu', async () => {
  const folders = makeFolders('desktop');
  makeDjLibrary(folders, 20);
  const session = await openSession(folders, xvfb.display);
  const {driver} = session;
  try {
    await loaded(driver);
    // Hints name Ctrl; the reveal reads "Show in Files"; every path under home starts with "~".
    const strip = await driver.executeScript(
        'return [...document.querySelectorAll(".shell-strip .key-label")].map((e) => e.textContent);');
    assert.deepEqual(strip, ['Sidebar Ctrl+\\', 'Record', 'Export Ctrl+E', 'Settings']);
    const seen = [await driver.executeScript(WORDS)];
    await driver.findElement(By.css('button[aria-label="Settings"]')).click();
    const sheet = await until('the settings sheet', async () =>
      (await driver.findElements(By.css('[role="dialog"][aria-label="Settings"]')))[0]);
    await until('the recordings folder', () => driver.executeScript(
        'return [...document.querySelectorAll(".settings-path span")].every((e) => e.textContent !== "…");'));
    const paths = await driver.executeScript(
        'return [...document.querySelectorAll(".settings-path span")].map((e) => e.textContent);');
    assert.deepEqual(paths, ['~/Music/vux-crates', '~/Music/tavik Recordings']);
    assert.match(await sheet.getText(), /Show in Files/);
    seen.push(await driver.executeScript(WORDS));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    for (const label of ['Record', 'Export to USB']) {
      await driver.findElement(By.css(`.shell-strip button[aria-label="${label}"]`)).click();
      await until(`the ${label} sheet`, async () => (await driver.findElements(By.css('[role="dialog"]'))).length > 0);
      seen.push(await driver.executeScript(WORDS));
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await until('the sheet closed', async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0);
    }
    const mac = seen.join('\n').split('\n').filter((line) => MAC.test(line));
    assert.deepEqual(mac, []);

    // A press on the strip's empty stretch and a drag move the window with the pointer.
    const start = await driver.manage().window().getRect();
    const [sx, sy] = await onScreen(driver, await driver.findElement(By.css('.shell-spacer')));
    await driver.executeScript(`
      window.stripPresses = 0;
      document.querySelector('.shell-strip').addEventListener('mousedown', () => window.stripPresses++);`);
    pointer('move', sx, sy, 'press', 1);
    await until('the press to reach the page', () => driver.executeScript('return window.stripPresses === 1;'));
    pointer('move', sx + 40, sy + 30, 'move', sx + 90, sy + 60, 'release', 1);
    const moved = await until('the window to move', async () => {
      const r = await driver.manage().window().getRect();
      return r.x === start.x + 90 && r.y === start.y + 60 && r;
    });
    // A press on one of its keys does not, even with the pointer moved about before the
    // release: the key works instead.
    const [kx, ky] = await onScreen(driver, await driver.findElement(By.css('.shell-strip button[aria-label="Settings"]')));
    pointer('move', kx, ky, 'press', 1, 'move', kx - 30, ky + 40, 'move', kx, ky, 'release', 1);
    await until('the settings sheet', async () => (await driver.findElements(By.css('[role="dialog"]'))).length > 0);
    assert.deepEqual(await driver.manage().window().getRect(), moved);
    await driver.actions().sendKeys(Key.ESCAPE).perform();

    // The STYLE cell's tooltip shows on hover, and goes as soon as the row's menu opens beside
    // the pointer; with the menu closed, tooltips come back.
    const cell = await driver.findElement(By.css('[id^="row-"] .trk-style[title]'));
    const [cx, cy] = await onScreen(driver, cell, 20);
    pointer('move', cx - 4, cy, 'move', cx, cy);
    await until('the tooltip', () => popups().length === 1);
    pointer('press', 3, 'release', 3);
    await until('the menu', async () => (await driver.findElements(By.css('[role="menu"]'))).length === 1);
    for (const [dx, dy] of [[3, 2], [1, 1], [12, 30]]) {
      pointer('move', cx + dx, cy + dy);
      // Long enough for the toolkit's tooltip delay to pass.
      await driver.executeAsyncScript('setTimeout(arguments[arguments.length - 1], 700);');
      assert.deepEqual(popups(), [], `no tooltip over the menu at +${dx},+${dy}`);
    }
    mkdirSync(join(dirname(fixture), '..', 'screenshots'), {recursive: true});
    pointer('shot', join(dirname(fixture), '..', 'screenshots', 'window-desktop-menu-screen.png'));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until('the menu closed', async () => (await driver.findElements(By.css('[role="menu"]'))).length === 0);
    const other = await driver.findElement(By.css('[id^="row-"]:nth-child(3) .trk-style[title]'));
    const [ox, oy] = await onScreen(driver, other, 20);
    // The pointer moves a little every 2 s, as a hand does, well past the toolkit's hover delay:
    // it asks for a tooltip on motion, and on a busy machine the page's word that the menu closed
    // may reach the window after the first ask.
    let hovered = 0;
    await until('tooltips back', () => {
      if (Date.now() - hovered > 2000) {
        pointer('move', ox - 4, oy, 'move', ox + (hovered === 0 ? 0 : 1), oy);
        hovered = Date.now();
      }
      return popups().length === 1;
    });
  } finally {
    await session.close();
    folders.remove();
  }
});

// A music folder new to the catalogue, chosen in the window: the strip shows the scan, the
// analysis and every back-fill run after it; the models' absence is said in the settings sheet
// and the browse panel.
test('every background stage shows in the strip, and the missing models are explained once', async () => {
  const folders = makeFolders('stages');
  const root = join(folders.home, 'Music', 'fresh');
  mkdirSync(root, {recursive: true});
  for (let i = 0; i < 4; i++) {
    const made = spawnSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', join(root, `tone-${i + 1}.wav`),
                                   'synth', '20', 'sine', String(220 + 110 * i)]);
    if (made.status !== 0) throw new Error(`sox: ${made.stderr}`);
  }
  const session = await openSession(folders, xvfb.display, {LUMBRA_TEST_CHOOSER: root});
  const {driver} = session;
  try {
    await loaded(driver);
    await driver.executeScript(`
      window.readouts = [];
      window.libraryEvents = [];
      window.__TAVIK_IPC__.listen('library', (e) => window.libraryEvents.push(e));
      const readout = document.querySelector('.shell-readout');
      new MutationObserver(() => window.readouts.push(readout.textContent))
          .observe(readout, {subtree: true, childList: true, characterData: true});`);
    await driver.findElement(By.xpath("//button[normalize-space()='Choose your music folder']")).click();
    await driver.findElement(By.xpath("//*[@role='dialog']//button[contains(., 'Choose')]")).click();
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until('the fingerprints to end', () => driver.executeScript(`return window.libraryEvents.some(
        (e) => e.kind === 'progress' && e.stage === 'fingerprints' && e.done === e.total);`), 120);
    await until('the readout to clear', async () =>
      (await driver.findElement(By.css('.shell-readout')).getText()) === '', 30);
    const readouts = await driver.executeScript('return window.readouts;');
    const events = await driver.executeScript('return window.libraryEvents;');
    const context = JSON.stringify([readouts, events]);
    assert.ok(readouts.some((t) => /^ANALYSING \d\/4$/.test(t)), context);
    assert.ok(readouts.some((t) => /^FINGERPRINTING \d\/4$/.test(t)), context);
    for (const stage of ['embeddings', 'fingerprints']) {
      const of_stage = events.filter((e) => e.kind === 'progress' && e.stage === stage);
      assert.deepEqual([of_stage[0], of_stage.at(-1)].map((e) => e && [e.done, e.total]), [[0, 4], [4, 4]], stage);
    }
    assert.ok(events.some((e) => e.kind === 'status' && e.models !== null), context);

    // Said once, where it can be mended: the settings sheet's LIBRARY; the browse panel points there.
    for (const theme of ['dark', 'light']) {
      await reloadInTheme(driver, theme);
      // The inspector takes a new library once the list showing it is painted.
      const browse = await until('the browse panel', async () =>
        (await driver.findElements(By.css('.ins-browse-empty')))[0]);
      assert.equal(await browse.getText(), 'NEEDS THE MODELS · SEE SETTINGS');
      await driver.findElement(By.css('button[aria-label="Settings"]')).click();
      const sheet = await until('the settings sheet', async () =>
        (await driver.findElements(By.css('[role="dialog"][aria-label="Settings"]')))[0]);
      const note = await sheet.findElement(By.css('.settings-models')).getText();
      assert.equal(note, 'Sounds-like search and style tags need four model files. Their download failed: ' +
                         'the next start tries again, or place them in ~/../data/local.lumbra.app/models as the README says.'
                             .replace('~/../data', folders.data));
      await photograph(driver, `window-desktop-models-${theme}-1440.png`);
    }
    await driver.executeScript('localStorage.removeItem("lumbra.prefs");');
  } finally {
    await session.close();
    folders.remove();
  }
});
