// The commands over the real bridge: an edit shows in the next library_state, a track's zoomable
// waveform reaches the page, and a call of each family answers.

import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, test} from 'node:test';

import {invoke, makeFolders, makeLibrary, openSession, removeFolders, startXvfb} from './harness.js';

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
