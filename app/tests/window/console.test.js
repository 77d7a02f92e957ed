// The console and the timeline in the real window, over a generated and analysed click track:
// the zoomed console draws the 150-per-second waveform with its beat grid and a cue, a timeline
// edit is still there after the program starts again, and both are photographed.

import assert from 'node:assert/strict';
import {mkdirSync} from 'node:fs';
import {spawnSync} from 'node:child_process';
import {join} from 'node:path';
import {after, before, test} from 'node:test';

import {By} from 'selenium-webdriver';

import {listFolder, makeFolders, openSession, photograph, startXvfb, until} from './harness.js';

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

// A crate "Friday" holding a 32 s click track at 128 BPM and a plain tone, analysed.
function makeClickLibrary(folders) {
  const root = join(folders.home, 'Music', 'crates');
  const section = join(root, 'sets', 'Friday', 'Opening');
  mkdirSync(section, {recursive: true});
  const sox = (...args) => {
    const made = spawnSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', ...args]);
    if (made.status !== 0) throw new Error(`sox: ${made.stderr}`);
  };
  // One 30 ms click every 60 / 128 s.
  sox(join(section, 'click.wav'), 'synth', '0.03', 'sine', '1000', 'pad', '0', String(60 / 128 - 0.03),
      'repeat', '67');
  sox(join(section, 'tone.wav'), 'synth', '20', 'sine', '220', 'vol', '0.5');
  listFolder(folders, root);
  return root;
}

const loaded = (driver) => until('the page to show the library', async () =>
    (await driver.findElement(By.css('body')).getAttribute('data-loaded')) === 'true');

async function openCrate(driver) {
  await until('the crate in the sidebar', async () =>
      (await driver.findElements(By.xpath('//button[starts-with(normalize-space(.), "Friday")]'))).length > 0);
  await driver.findElement(By.xpath('//button[starts-with(normalize-space(.), "Friday")]')).click();
}

const key = (driver, code, keyText, shift = false) => driver.executeScript(
    'document.body.dispatchEvent(new KeyboardEvent("keydown", {key: arguments[0], code: arguments[1], ' +
    'shiftKey: arguments[2], bubbles: true}));', keyText, code, shift);

// What the console's canvas holds: how much ink, how many pixels of bar ticks in its top row (the
// waveform's bars never reach it) and whether a pixel of the first cue's colour is drawn.
const readCanvas = (driver) => driver.executeScript(`
  const c = document.querySelector('canvas[data-testid=console-wave]');
  if (c === null || c.width === 0) return null;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const near = (i, rgb) => rgb.every((v, k) => Math.abs(d[i + k] - v) < 6);
  let ink = 0, grid = 0, cue = false;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i + 3] === 0) continue;
    ink++;
    if (Math.floor(i / 4 / c.width) === 0 && near(i, [0x45, 0x47, 0x4b])) grid++;
    if (near(i, [0xff, 0x6a, 0x2b])) cue = true;
  }
  return {ink, grid, cue};`);

test('the console draws the detail waveform with grid and cue; a timeline edit survives a restart', async () => {
  const folders = makeFolders('console');
  makeClickLibrary(folders);
  let session = await openSession(folders, xvfb.display);
  try {
    let {driver} = session;
    await loaded(driver);
    // Cue 1 at 1 s, set through the back end's command; the dark theme, where a cue takes its
    // slot's colour; then the page afresh, reading both.
    await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__TAVIK_IPC__;
      ipc.invoke("library_state", {})
        .then((lib) => ipc.invoke("set_cue", {id: lib.tracks.find((t) => t.title === "click").id, slot: 1, position: 1}))
        .then(() => done(), (e) => done(String(e)));`);
    await driver.executeScript('localStorage.setItem("lumbra.prefs", JSON.stringify({theme: "dark"}));');
    await driver.navigate().refresh();
    await loaded(driver);
    await openCrate(driver);
    const text = (css) => driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? ""', css);
    await until('the console to show the click track', async () => (await text('.console-title')) === 'click');
    // Zoomed in far enough for the detail: about 5 s across the waveform, three bars.
    // The console is drawn after the page's urgent render, so its readout may show a step late.
    for (let i = 0; i < 8; i++) await driver.findElement(By.css('.console [aria-label="Zoom in"]')).click();
    await until('the readout of eight zoom steps', async () => (await text('.console-readout')) === '×6.0');
    const canvas = await until('the zoomed waveform with its grid and cue', async () => {
      const c = await readCanvas(driver);
      return c !== null && c.ink > 500 && c.grid >= 2 && c.cue ? c : null;
    });
    assert.ok(canvas.grid >= 2, JSON.stringify(canvas));

    // Shift+T puts the selected track on the crate's timeline and shows it.
    await key(driver, 'KeyT', 'T', true);
    await until('the clip on the timeline', async () => (await driver.findElements(By.css('.tl-clip'))).length === 1);
    await photograph(driver, 'window-console-timeline-dark.png');

    await session.close();
    session = await openSession(folders, xvfb.display);
    ({driver} = session);
    await loaded(driver);
    await openCrate(driver);
    await until('the stored clip after the restart', async () =>
        (await driver.findElements(By.css('.tl-clip'))).length === 1);
    const label = await driver.findElement(By.css('.tl-clip')).getAttribute('aria-label');
    assert.match(label.toLowerCase(), /^click, /);
  } finally {
    await session.close();
    folders.remove();
  }
});
