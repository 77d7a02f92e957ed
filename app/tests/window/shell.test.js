// The page shell in the real window: choosing a music folder from the empty page fills the list,
// with the analysis shown under way; a file dropped on the window leaves the page as it was; a
// screenshot of all tracks to compare WebKitGTK's drawing with Chromium's; and a crashed page
// process gives way to a new one while the program carries on.

import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, test} from 'node:test';

import {By, Key} from 'selenium-webdriver';

import {makeFolders, openSession, photograph, running, startXvfb, until} from './harness.js';

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

// A music folder of generated tones (long enough that the analysis of each takes a moment), not yet known to the catalogue.
function musicFolder(folders, count) {
  const root = join(folders.home, 'Music', 'fresh');
  mkdirSync(root, {recursive: true});
  for (let i = 0; i < count; i++) {
    const made = spawnSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', join(root, `tone-${i + 1}.wav`),
                                   'synth', '20', 'sine', String(220 + 110 * i)]);
    if (made.status !== 0) throw new Error(`sox: ${made.stderr}`);
  }
  return root;
}

test('choosing a folder on the empty page shows the analysis under way, then the tracks', async () => {
  const folders = makeFolders('shell');
  const root = musicFolder(folders, 4);
  const session = await openSession(folders, xvfb.display, {LUMBRA_TEST_CHOOSER: root});
  const {driver} = session;
  try {
    await until('the page', async () =>
      (await driver.findElement(By.css('body')).getAttribute('data-loaded')) === 'true');
    // Every text the strip's readout shows from now on is kept.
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
    await until('the four tracks', async () =>
      (await driver.findElements(By.css('[id^="row-"]'))).length === 4, 60);
    // The analysis runs after the folder's sync: its last report counts every track.
    await until('the analysis to end', () => driver.executeScript(
        "return window.libraryEvents.some((e) => e.kind === 'analyzing' && e.done === e.total);"), 90);
    await until('the readout to clear', async () =>
      (await driver.findElement(By.css('.shell-readout')).getText()) === '');
    const readouts = await driver.executeScript('return window.readouts;');
    const events = await driver.executeScript('return window.libraryEvents;');
    assert.ok(readouts.some((t) => /^ANALYSING \d+\/4$/.test(t)), JSON.stringify([readouts, events]));
    assert.equal(await driver.findElement(By.css('.shell-count')).getText(), '4');

    // A dropped file is refused: the page stays where it is.
    const address = await driver.getCurrentUrl();
    const refused = await driver.executeScript(`
      const data = new DataTransfer();
      data.items.add(new File(['x'], 'dropped.wav', {type: 'audio/wav'}));
      const over = new DragEvent('dragover', {dataTransfer: data, bubbles: true, cancelable: true});
      const drop = new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true});
      return [document.body.dispatchEvent(over), document.body.dispatchEvent(drop)];`);
    assert.deepEqual(refused, [false, false]);
    assert.equal(await driver.getCurrentUrl(), address);

    await photograph(driver, 'window-shell-all-tracks.png');
  } finally {
    await session.close();
    folders.remove();
  }
});

// The web process the program started to draw the page, by its command name.
function pageProcess(programPid) {
  const found = spawnSync('pgrep', ['-P', String(programPid), '-f', 'WebKitWebProcess'], {encoding: 'utf8'});
  const pids = found.stdout.trim().split(/\s+/).filter(Boolean).map(Number);
  return pids.length === 1 ? pids[0] : null;
}

test('a crashed page process is replaced while the program carries on', async () => {
  const folders = makeFolders('shell-crash');
  const root = musicFolder(folders, 2);
  const session = await openSession(folders, xvfb.display, {LUMBRA_TEST_CHOOSER: root});
  const {driver, programPid} = session;
  try {
    await until('the page', async () =>
      (await driver.findElement(By.css('body')).getAttribute('data-loaded')) === 'true');
    await driver.findElement(By.xpath("//button[normalize-space()='Choose your music folder']")).click();
    await driver.findElement(By.xpath("//*[@role='dialog']//button[contains(., 'Choose')]")).click();
    await until('the two tracks', async () =>
      (await driver.findElements(By.css('.trk-row'))).length === 2, 60);
    const first = await until('the page process', () => pageProcess(programPid));
    process.kill(first, 'SIGKILL');
    // The driver drops its session with the crash, so the new page is seen from outside: a new
    // page process, the program's word for it, and the program still running (the session's
    // close then ends it with SIGTERM).
    await until('a new page process', () => {
      const pid = pageProcess(programPid);
      return pid !== null && pid !== first;
    });
    await until('the program to say so', () =>
      /ended unexpectedly \(crashed\); loading the page again/.test(session.errors()));
    assert.ok(running(programPid));
  } finally {
    await session.close();
    folders.remove();
  }
});
