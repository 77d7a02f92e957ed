// Benchmark, run by hand: `track_waveform` of a generated 10-minute track from the real window's
// page, cold (decoded and stored) and warm (cached), invoke to the parsed object.
//
//   TAVIK_BINARY=build/release/app/tavik TAVIK_FIXTURE=build/release/app/lumbra_window_fixture \
//   node app/tests/window/bench/track_waveform_window.js [warm runs]

import {spawnSync} from 'node:child_process';
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';

import {makeFolders, makeLibrary, openSession, startXvfb} from '../harness.js';

const runs = Number(process.argv[2] ?? 30);
const sorted = (values) => [...values].sort((a, b) => a - b);
const at = (values, q) => sorted(values)[Math.min(values.length - 1, Math.round(q * (values.length - 1)))];

const folders = makeFolders('waveform-bench');
const xvfb = await startXvfb();
try {
  const root = join(folders.home, 'Music', 'crates');
  mkdirSync(root, {recursive: true});
  const long = join(root, 'ten-minutes.wav');
  const made = spawnSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', long, 'synth', '600',
                                 'sine', '110', 'tremolo', '2', '80']);
  if (made.status !== 0) throw new Error(`sox: ${made.stderr}`);
  const {state} = makeLibrary(folders);
  const id = JSON.parse(state).tracks.find((t) => t.path === long).id;

  const session = await openSession(folders, xvfb.display);
  try {
    await session.driver.manage().setTimeouts({script: 120000});
    const once = () => session.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const start = performance.now();
      window.__TAVIK_IPC__.invoke('track_waveform', {id: arguments[0]}).then(
          (w) => {
            const ms = performance.now() - start;
            const text = JSON.stringify(w);
            const parseStart = performance.now();
            JSON.parse(text);
            done({ms, parse: performance.now() - parseStart, chars: text.length,
                  columns: w.peaks.length, perSecond: w.perSecond});
          },
          (error) => done({error: String(error)}));`, id);
    const cold = await once();
    if (cold.error) throw new Error(cold.error);
    const warm = [];
    const parse = [];
    for (let i = 0; i < runs; ++i) {
      const sample = await once();
      if (sample.error) throw new Error(sample.error);
      warm.push(sample.ms);
      parse.push(sample.parse);
    }
    console.log(`track_waveform over the bridge, 10-minute 44.1 kHz stereo WAV, ${cold.columns} ` +
                `columns at ${cold.perSecond} a second:`);
    console.log(`  cold (decode + store):   ${cold.ms.toFixed(1)} ms`);
    console.log(`  warm, ${runs} runs:          p50 ${at(warm, 0.5).toFixed(1)} ms, ` +
                `p95 ${at(warm, 0.95).toFixed(1)} ms`);
    console.log(`  of which JSON.parse of the ${cold.chars}-character answer in the page: ` +
                `p50 ${at(parse, 0.5).toFixed(1)} ms`);
  } finally {
    await session.close();
  }
} finally {
  await xvfb.stop();
  folders.remove();
}
