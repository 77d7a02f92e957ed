// The commands over the real bridge: an edit shows in the next library_state, a track's zoomable
// waveform reaches the page, and a call of each family answers.

import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, test} from 'node:test';

import {invoke, makeFolders, makeLibrary, openSession, removeFolders, startXvfb, until} from './harness.js';

// The answer's keys as the page sees them (the driver's own return path may reorder them).
const keysInPage = (driver, cmd, args) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  window.__TAVIK_IPC__.invoke(arguments[0], arguments[1]).then(
    (value) => done(Object.keys(value).join(',')), (error) => done('rejected: ' + error));`, cmd, args);

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

test('a crate renamed and a waveform fetched through the bridge', async () => {
  const folders = makeFolders('commands');
  const {state} = makeLibrary(folders);
  const session = await openSession(folders, xvfb.display);
  const {driver} = session;
  try {
    const before = JSON.parse(state);
    const crate = before.crates[0];
    assert.deepEqual(await invoke(driver, 'rename_crate', {id: crate.id, name: 'Renamed crate'}),
                     {ok: true, value: null});
    const after = await invoke(driver, 'library_state', {});
    assert.equal(after.ok, true);
    assert.equal(after.value.crates.find((c) => c.id === crate.id).name, 'Renamed crate');
    // A refused call changes nothing and says why.
    assert.deepEqual(await invoke(driver, 'rename_crate', {id: 1.5, name: 'x'}), {
      ok: false,
      error: 'invalid args `id` for command `rename_crate`: invalid type: floating point `1.5`, ' +
             'expected i64',
    });

    // One second of 44.1 kHz audio: 150 columns, as integers 0-255.
    const track = before.tracks[0];
    for (const round of ['decoded', 'cached']) {
      const answer = await invoke(driver, 'track_waveform', {id: track.id});
      assert.equal(answer.ok, true, `${round}: ${answer.error}`);
      assert.equal(await keysInPage(driver, 'track_waveform', {id: track.id}),
                   'perSecond,peaks,envelope', round);
      assert.equal(answer.value.perSecond, 150, round);
      assert.equal(answer.value.peaks.length, 150, round);
      assert.equal(answer.value.envelope.length, 150, round);
      assert.ok(answer.value.peaks.every((b) => Number.isInteger(b) && b >= 0 && b <= 255), round);
      assert.ok(answer.value.peaks.some((b) => b > 0), round);
    }
    assert.deepEqual(await invoke(driver, 'track_waveform', {id: 999999}),
                     {ok: false, error: 'unknown track'});
  } finally {
    await session.close();
    await removeFolders(folders);
  }
});

// The library in the page's own script, as the bridge hands it over: read again, it is only what
// changed since the one the page holds, with the tracks that did not change kept as they were.
const libraryReads = (driver) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  const ipc = window.__TAVIK_IPC__;
  (async () => {
    const first = await ipc.invoke('library_state', {});
    const [a, b, c] = first.tracks;
    await ipc.invoke('set_rating', {id: b.id, rating: 4});
    const rated = await ipc.invoke('library_state', {});
    return {
      keptAround: rated.tracks[0] === a && rated.tracks[2] === c,
      rated: rated.tracks[1] !== b && rated.tracks[1].rating === 4 && rated.tracks[1].id === b.id,
      ids: first.tracks.map((t) => t.id),
    };
  })().then(done, (error) => done({error: String(error)}));`);

const libraryAfterMove = (driver) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  const ipc = window.__TAVIK_IPC__;
  (async () => {
    const before = await ipc.invoke('library_state', {});
    window.__heldBefore = before;
    return before.tracks.map((t) => t.id);
  })().then(done, (error) => done({error: String(error)}));`);

test('a library read again through the bridge keeps what did not change', async () => {
  const folders = makeFolders('held');
  makeLibrary(folders);
  const session = await openSession(folders, xvfb.display);
  const {driver} = session;
  try {
    // The start-up refresh may still be writing the tracks' timbre; once it is done, a library
    // read again with nothing changed is the very object the page holds.
    await until('a library read twice to be the same object', () => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__TAVIK_IPC__;
      ipc.invoke('library_state', {}).then((first) => ipc.invoke('library_state', {})
        .then((again) => done(again === first)), () => done(false));`));
    const reads = await libraryReads(driver);
    assert.equal(reads.error, undefined);
    assert.deepEqual({...reads, ids: undefined}, {keptAround: true, rated: true, ids: undefined});

    // Another connection moves the first track to the end of the list: the page is handed the
    // same track objects in the new order, and the library equals what a new page is answered.
    assert.deepEqual(await libraryAfterMove(driver), reads.ids);
    const db = join(folders.data, 'local.lumbra.app', 'library.db');
    const moved = spawnSync('sqlite3', [db, `UPDATE tracks SET added_at = added_at + 100000 WHERE id = ${reads.ids[0]}`]);
    assert.equal(moved.status, 0, `sqlite3: ${moved.stderr}`);
    const held = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__TAVIK_IPC__.invoke('library_state', {}).then((after) => {
        const before = window.__heldBefore;
        done({
          text: JSON.stringify(after),
          kept: after.tracks.every((t) => before.tracks.includes(t)),
          ids: after.tracks.map((t) => t.id),
        });
      }, (error) => done({error: String(error)}));`);
    assert.equal(held.error, undefined);
    assert.notDeepEqual(held.ids, reads.ids);
    assert.equal(held.kept, true);
    await driver.navigate().refresh();
    const whole = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__TAVIK_IPC__.invoke('library_state', {}).then((v) => done(JSON.stringify(v)), (e) => done(String(e)));`);
    assert.equal(held.text, whole);
  } finally {
    await session.close();
    await removeFolders(folders);
  }
});

test('a call of each family answers through the real window', async () => {
  const folders = makeFolders('families');
  const {state} = makeLibrary(folders);
  // A take already in the recordings folder, which `recordings` registers.
  const takes = join(folders.home, 'Music', 'tavik Recordings');
  mkdirSync(takes, {recursive: true});
  const made = spawnSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '24', join(takes, 'Set.wav'),
                                 'synth', '1', 'sine', '440']);
  assert.equal(made.status, 0, `sox: ${made.stderr}`);
  const session = await openSession(folders, xvfb.display);
  const {driver} = session;
  try {
    const library = await invoke(driver, 'library_state', {});
    assert.equal(library.ok, true, library.error);
    assert.equal(library.value.tracks.length, JSON.parse(state).tracks.length);

    // No sound server here: the player's outputs and the recorder's inputs are empty lists.
    const outputs = await invoke(driver, 'audio_outputs', {});
    assert.equal(outputs.ok, true, outputs.error);
    assert.equal(await keysInPage(driver, 'audio_outputs', {}), 'devices,current');
    assert.ok(Array.isArray(outputs.value.devices));
    assert.deepEqual(await invoke(driver, 'record_inputs', {}), {ok: true, value: []});

    const sticks = await invoke(driver, 'usb_sticks', {});
    assert.equal(sticks.ok, true, sticks.error);
    assert.ok(Array.isArray(sticks.value));

    const recordings = await invoke(driver, 'recordings', {});
    assert.equal(recordings.ok, true, recordings.error);
    assert.deepEqual(recordings.value.recordings.map((r) => [r.name, r.path]),
                     [['Set', join(takes, 'Set.wav')]]);
    assert.deepEqual(recordings.value.folders, []);
  } finally {
    await session.close();
    await removeFolders(folders);
  }
});
