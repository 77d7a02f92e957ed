// A music folder out of reach in the real window (an unplugged drive, a catalogue copied from
// another machine): the refresh stops, the strip, the list and the settings sheet say why and
// what brings the tracks back, nothing is marked missing, and the tracks, cues and crates are all
// there once the folder is back and rescanned. A first start whose default folder does not exist
// yet still only offers to choose one. Photographed in both themes at both window sizes.

import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {renameSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, test} from 'node:test';

import {By} from 'selenium-webdriver';

import {makeDjLibrary} from './dj_library.js';
import {invoke, makeFolders, openSession, photograph, reloadInTheme, startXvfb, until} from './harness.js';

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

const SIZES = [[1440, 900], [1100, 680]];

function sql(folders, statement) {
  const db = join(folders.data, 'local.lumbra.app', 'library.db');
  const done = spawnSync('sqlite3', [db, statement], {encoding: 'utf8'});
  if (done.status !== 0) throw new Error(`sqlite3: ${done.stderr}`);
  return done.stdout.trim();
}

const readout = (driver) => driver.executeScript(
    'return document.querySelector(".shell-readout").textContent;');
const loaded = (driver) => until('the library', async () =>
  (await driver.findElement(By.css('body')).getAttribute('data-loaded')) === 'true');

async function openSettings(driver) {
  await driver.findElement(By.css('button[aria-label="Settings"]')).click();
  return until('the settings sheet', async () =>
    (await driver.findElements(By.css('[role="dialog"][aria-label="Settings"]')))[0]);
}

// Both themes at both sizes; `prepare` opens what is to be seen after each fresh load.
async function photographs(driver, name, prepare = async () => {}) {
  for (const theme of ['dark', 'light']) {
    await reloadInTheme(driver, theme);
    await prepare();
    for (const [width, height] of SIZES) {
      await driver.manage().window().setRect({width, height});
      await until(`the window at ${width} x ${height}`, () => driver.executeScript(
          'return innerWidth === arguments[0] && innerHeight === arguments[1];', width, height));
      await photograph(driver, `window-${name}-${theme}-${width}.png`);
    }
  }
  await driver.manage().window().setRect({width: 1440, height: 900});
  await driver.executeScript('localStorage.removeItem("lumbra.prefs");');
}

test('an unplugged music folder stops the refresh, is named, and its tracks come back with it', async () => {
  const folders = makeFolders('folder');
  const {root, state} = makeDjLibrary(folders, 24);
  const tracks = JSON.parse(state).tracks.length;
  const crate = JSON.parse(state).crates[0];
  const cued = JSON.parse(state).tracks[0].id;
  sql(folders, `INSERT INTO cues (track_id, slot, position) VALUES (${cued}, 1, 1.5)`);
  // Many more rows under the same folder, as a large catalogue has: the counts show grouped.
  sql(folders, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200)
      INSERT INTO tracks (path, size, mtime, fingerprint, title, artist, genre, added_at)
      SELECT '${root}/Archive/Track ' || i || '.mp3', 1000 + i, 1, 'archive' || i,
             'Archive Track ' || i, 'Various Artists', 'Techno', 1 FROM n`);
  const all = tracks + 1200;
  const grouped = all.toLocaleString('en-GB');
  renameSync(root, `${root}.away`);

  const session = await openSession(folders, xvfb.display);
  const {driver} = session;
  try {
    await loaded(driver);
    await until('the readout to name the problem', async () => (await readout(driver)) === 'FOLDER NOT FOUND');
    assert.deepEqual(await invoke(driver, 'refresh_status', {}), {ok: true, value: {folder: 'absent', models: null}});
    // Nothing was marked missing: the list and the sidebar count every track, grouped alike.
    assert.equal(sql(folders, 'SELECT count(*) FROM tracks WHERE missing = 1'), '0');
    assert.equal(await driver.findElement(By.css('.shell-count')).getText(), grouped);
    const sidebar = await driver.executeScript(
        'return [...document.querySelectorAll(".shell-side .sb-count")].map((e) => e.textContent);');
    assert.ok(sidebar.includes(grouped), JSON.stringify(sidebar));
    const title = await driver.findElement(By.css('.shell-readout')).getAttribute('title');
    assert.match(title, /^~\/Music\/vux-crates is not there .*Its tracks come back when it is there again/);

    const sheet = await openSettings(driver);
    const text = await sheet.getText();
    assert.match(text, /~\/Music\/vux-crates is not there/);
    assert.match(text, /Its tracks come back when it is there again: then choose Rescan in Settings\./);
    await photographs(driver, 'folder-absent-settings', () => openSettings(driver));

    // A catalogue where an earlier program marked them all missing: the empty list says why.
    sql(folders, 'UPDATE tracks SET missing = 1');
    await driver.navigate().refresh();
    await loaded(driver);
    await until('the empty list to name the folder', async () => /^~\/Music\/vux-crates is not there/.test(
        await driver.findElement(By.css('.trk-empty')).getText()));
    await photographs(driver, 'folder-absent-list');

    // The drive is back: a rescan finds every track as it was, the cue and the crate with it.
    renameSync(`${root}.away`, root);
    await openSettings(driver);
    await driver.findElement(By.xpath("//*[@role='dialog']//button[normalize-space()='Rescan']")).click();
    await until('the readout to clear', async () => (await readout(driver)) === '', 60);
    await until('the tracks back', async () =>
      (await driver.findElement(By.css('.shell-count')).getText()) === String(tracks), 60);
    assert.equal((await invoke(driver, 'refresh_status', {})).value.folder, null);
    assert.equal(sql(folders, `SELECT position FROM cues WHERE track_id = ${cued}`), '1.5');
    assert.equal(sql(folders, `SELECT count(*) FROM crate_tracks WHERE crate_id = ${crate.id}`),
                 String(crate.loose.length + crate.sections.reduce((n, s) => n + s.trackIds.length, 0)));
    assert.equal(sql(folders, "SELECT count(*) FROM tracks WHERE missing = 1 AND path NOT LIKE '%/Archive/%'"), '0');
    await photographs(driver, 'folder-back');
  } finally {
    await session.close();
    folders.remove();
  }
});

test('a first start whose default music folder does not exist yet only offers to choose one', async () => {
  const folders = makeFolders('first-start');
  const session = await openSession(folders, xvfb.display);
  const {driver} = session;
  try {
    await loaded(driver);
    await driver.findElement(By.xpath("//button[normalize-space()='Choose your music folder']"));
    assert.deepEqual(await invoke(driver, 'refresh_status', {}), {ok: true, value: {folder: null, models: null}});
    assert.equal(await readout(driver), '');
  } finally {
    await session.close();
    folders.remove();
  }
});
