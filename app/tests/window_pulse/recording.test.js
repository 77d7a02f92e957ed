// A set recorded, matched and played back through the page in the real window, on the private
// PulseAudio of the sound tests: the record key opens the sheet on "Monitor of DeckA", a take
// runs while a track of the library plays into deckA, and after Stop the take shows under
// RECORDINGS, is matched to that track, and plays from its view with the console following its
// tracklist. The view is photographed in both themes.
//
// The take runs on 20 s after the track is heard: the matcher probes 15 s windows every 5 s while
// a window's middle lies inside the take, and lists a track only once it is heard in two windows.

import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, test} from 'node:test';

import {fixture, listFolder, makeFolders, openSession, photograph, soundServer, startXvfb, until} from '../window/harness.js';

const sound = soundServer();

const HEARD_SECONDS = 20;
const TRACKS = [
  {seed: 4100, title: 'Night Drive', artist: 'Avel Mora'},
  {seed: 4101, title: 'Low Tide', artist: 'Kiri Sand'},
  {seed: 4102, title: 'Glass Harbour', artist: 'Ondine Vey'},
];
const PLAYED = TRACKS[1];

// Three tagged 40-second tracks the fingerprint tells apart, in a set folder (the fixture wants
// a crate). The fixture's refresh analyses and fingerprints them before the program starts, so
// the take is matched against all three.
function makeTracks(folders) {
  const root = join(folders.home, 'Music', 'crates');
  const folder = join(root, 'sets', 'Friday');
  mkdirSync(folder, {recursive: true});
  for (const {seed, title, artist} of TRACKS) {
    const bare = join(folders.base, `${seed}.wav`);
    const synth = spawnSync(fixture, ['--synth', bare, String(seed), '40']);
    if (synth.status !== 0) throw new Error(`fixture: ${synth.stderr}`);
    const tagged = spawnSync('ffmpeg', ['-v', 'error', '-i', bare, '-metadata', `title=${title}`,
                                        '-metadata', `artist=${artist}`, '-c', 'copy',
                                        join(folder, `${title}.wav`)]);
    if (tagged.status !== 0) throw new Error(`ffmpeg: ${tagged.stderr}`);
  }
  listFolder(folders, root);
}

// "0:25", "0:00:25" or "1:02:03" in seconds.
const seconds = (clock) => clock.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

test('a take recorded through the page is listed, matched to the track played and followed by the console', async () => {
  const folders = makeFolders('recording');
  try {
    makeTracks(folders);
    const session = await openSession(folders, xvfb.display, sound);
    const {driver} = session;
    // WebKit's driver reads no text from some controls, so the page is asked.
    const text = (css) => driver.executeScript(
        'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', css);
    const one = async (css) => (await text(css))[0] ?? null;
    const sheet = (label = 'Record') => until(`the sheet ${label}`, async () =>
      (await driver.findElements({css: `[role="dialog"][aria-label="${label}"]`}))[0]);
    const closeSheet = async (label = 'Record') => {
      await (await sheet(label)).findElement({xpath: './/button[normalize-space()="ESC"]'}).click();
      await until(`the sheet ${label} to close`, async () =>
        (await driver.findElements({css: `[role="dialog"][aria-label="${label}"]`})).length === 0);
    };
    // The theme chosen in the settings sheet: the page keeps its state, the player plays on.
    const showTheme = async (theme) => {
      await driver.findElement({css: 'button[aria-label="Settings"]'}).click();
      await (await sheet('Settings')).findElement({xpath: `.//button[@role="radio"][normalize-space()="${theme === 'dark' ? 'Dark' : 'Light'}"]`}).click();
      await until(`the ${theme} theme`, () => driver.executeScript(
          'return document.documentElement.dataset.theme === arguments[0];', theme));
      await closeSheet('Settings');
    };
    // The console following the played track in the recording: its waveform drawn, the track
    // named as the current entry, its row in the list marked as the deck's, the elapsed time past
    // `from`.
    const following = (from) => until('the console to follow the recording', async () => {
      const [wave, sub, deck, elapsed] = await Promise.all([
        text('canvas[data-testid=console-wave]'), one('.console-sub'), text('.trk-row.deck .trk-text'),
        one('.console [aria-label="Elapsed"]')]);
      return wave.length === 1 && sub === `${PLAYED.title} · ${PLAYED.artist}` && deck.length === 1 &&
          deck[0] === PLAYED.title && elapsed !== null && seconds(elapsed) > from && seconds(elapsed);
    }, 30);
    try {
      await until('the library', () => driver.executeScript('return document.body.dataset.loaded === "true";'));
      await showTheme('dark');
      // The sheet opens the server's default input, the monitor of the default sink.
      await driver.findElement({css: 'button[aria-label="Record"]'}).click();
      const input = await (await sheet()).findElement({css: 'button[aria-label="Input"]'});
      await until('the monitor to open', async () =>
        (await driver.executeScript('return arguments[0].textContent;', input)).includes('Monitor of DeckA'));
      await input.click();
      await until('the monitor among the inputs', async () =>
        (await text('[role="listbox"][aria-label="Input"] [role="option"]')).some((l) => l.startsWith('Monitor of DeckA · 2 ch')));
      await input.click();
      await until('the list to close', async () =>
        (await driver.findElements({css: '[role="listbox"][aria-label="Input"]'})).length === 0);
      await (await sheet()).findElement({css: 'button[aria-label="Start recording"]'}).click();
      await until('the take to start', async () =>
        (await driver.findElements({css: 'button[aria-label="Stop recording"]'})).length === 1);
      // The take runs on with the sheet closed, counted on the record key.
      await closeSheet();
      const row = await until('the played track in the list', async () => {
        for (const r of await driver.findElements({css: '.trk-row'})) {
          if (await driver.executeScript('return arguments[0].querySelector(".trk-text").textContent;', r) === PLAYED.title) return r;
        }
        return null;
      });
      await driver.actions().doubleClick(row).perform();
      const takeTime = async () => {
        const time = await one('button[aria-label="Recording"] .rec-key-time');
        return time === null ? 0 : seconds(time);
      };
      await until('the track to play', async () => (await one('.console-title')) === PLAYED.title &&
          seconds(await one('.console [aria-label="Elapsed"]')) >= 1);
      const heard = await takeTime();
      await until(`${HEARD_SECONDS} s more of take on the record key`, async () =>
        (await takeTime()) >= heard + HEARD_SECONDS, HEARD_SECONDS + 60);
      await driver.findElement({css: 'button[aria-label="Recording"]'}).click();
      await (await sheet()).findElement({css: 'button[aria-label="Stop recording"]'}).click();
      await until('the take to stop', async () =>
        (await driver.findElements({css: '[role="dialog"] button[aria-label="Start recording"]'})).length === 1);
      await closeSheet();

      // Listed, then matched: its count shows, and the view lists the played track alone.
      const name = await until('the take under RECORDINGS', async () =>
        (await text('section[aria-label="Recordings"] .sb-row.recording .sb-name'))[0], 60);
      assert.match(name, /^Set \d{4}-\d\d-\d\d \d\d\.\d\d$/);
      const count = await until('the tracklist once matched', () =>
        one('section[aria-label="Recordings"] .sb-row.recording .sb-count'), 120);
      assert.equal(count, '1');
      await driver.findElement({css: 'section[aria-label="Recordings"] .sb-row.recording .sb-entry'}).click();
      await until('the recording view', async () => (await one('.shell-title-name')) === name);
      assert.match((await one('.shell-line')).replace(/\s+/g, ' '), /^RECORDING · \d+:\d\d · 1 TRACK$/);
      assert.deepEqual(await text('.trk-row .trk-text'), [PLAYED.title]);

      // Played from its view: the console shows the recording and follows its one entry.
      await driver.findElement({xpath: '//*[contains(@class,"shell-header-keys")]//button[normalize-space()="Play set"]'}).click();
      await until('the recording on deck', async () => (await one('.console-title')) === name);
      // Into the track, where the console's spectrum and meter show it too.
      const at = await following(heard + 1);
      await photograph(driver, 'window-recording-view-dark.png');
      await showTheme('light');
      await following(at);
      await photograph(driver, 'window-recording-view-light.png');
    } finally {
      await session.close();
    }
  } finally {
    folders.remove();
  }
});
