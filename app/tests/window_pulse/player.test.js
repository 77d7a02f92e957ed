// Playback in the real window on the private PulseAudio of the sound tests: a track loaded
// through the bridge plays into its default sink, and the player's events reach the page.

import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';
import {setTimeout as sleep} from 'node:timers/promises';

import {invoke, makeFolders, makeTone, openSession, soundServer, startXvfb, until} from '../window/harness.js';

const sound = soundServer();

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

test('a track plays into the default sink and its events reach the page', async () => {
  const folders = makeFolders('player');
  try {
    // One three-second tone.
    const track = makeTone(folders, 48000, 3);
    const session = await openSession(folders, xvfb.display, sound);
    const {driver} = session;
    try {
      await driver.executeScript(`
        window.__heard = [];
        for (const name of ['player', 'spectrum', 'level']) {
          window.__TAVIK_IPC__.listen(name, (payload) => window.__heard.push({name, at: performance.now(), payload}));
        }`);
      const heard = () => driver.executeScript('return window.__heard;');
      assert.deepEqual(await invoke(driver, 'player_load', {id: track.id, start: null, play: true}),
                       {ok: true, value: null});
      await until('the track to play a second', async () =>
        (await heard()).some((e) => e.name === 'player' && e.payload.playing && e.payload.position >= 1));
      assert.deepEqual(await invoke(driver, 'player_toggle', {}), {ok: true, value: null});
      await until('the pause to reach the page', async () =>
        (await heard()).some((e) => e.name === 'player' && e.payload.trackId === track.id && !e.payload.playing));
      // Long enough for the meters to fall silent and for a stray status to show.
      await sleep(2000);
      const events = await heard();

      const statuses = events.filter((e) => e.name === 'player' && e.payload.trackId === track.id);
      assert.equal(statuses[0].payload.output, 'DeckA');
      assert.equal(statuses.at(-1).payload.playing, false);
      assert.equal(statuses.at(-1).payload.error, null);
      const playing = statuses.filter((e) => e.payload.playing);
      // While playing: one status a tenth of a second at most (one per tick of 100 ms), and the
      // position moving on with each. The span is read off the positions the statuses carry, not
      // off their arrival in the page, which a busy page bunches.
      const span = playing.at(-1).payload.position - playing[0].payload.position;
      assert.ok(playing.length >= 3, `${playing.length} statuses while playing`);
      assert.ok(playing.length <= span * 10 + 2, `${playing.length} statuses over ${span} s played`);
      for (let i = 1; i < playing.length; ++i) {
        assert.ok(playing[i].payload.position > playing[i - 1].payload.position, `status ${i}`);
      }
      // Paused: nothing more after the pause.
      assert.equal(statuses.filter((e) => e.at > statuses.at(-1).at).length, 0);

      const spectra = events.filter((e) => e.name === 'spectrum').map((e) => e.payload);
      assert.ok(spectra.some((bands) => bands.some((b) => b > 0)), 'a lit spectrum');
      const lastLit = spectra.findLastIndex((bands) => bands.some((b) => b > 0));
      assert.equal(spectra.length - lastLit - 1, 2, 'two dark spectra after the last lit one');
      const levels = events.filter((e) => e.name === 'level').map((e) => e.payload);
      assert.ok(levels.some((l) => l > 0), 'a level above 0');
      assert.equal(levels.at(-1), 0);
    } finally {
      await session.close();
    }
  } finally {
    folders.remove();
  }
});
