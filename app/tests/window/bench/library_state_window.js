// Benchmark, run by hand: `library_state` from the real window's page to the parsed object, on
// the 50,000-track benchmark catalogue, beside the in-process figures measured in the same run.
//
//   TAVIK_BINARY=build/release/app/tavik \
//   node app/tests/window/bench/library_state_window.js build/release/app/bench/library_state_bench [runs]
//
// Split: reads and JSON come from the in-process program; parse is JSON.parse of an answer of the
// same size in the page; the bridge is what remains of the round trip (the reply crossing to the
// page's process and back as text).

import {spawnSync} from 'node:child_process';
import {join} from 'node:path';

process.env.TAVIK_FIXTURE ??= 'unused';
const {makeFolders, openSession, startXvfb} = await import('../harness.js');

const [inProcess, runsText] = process.argv.slice(2);
if (!inProcess) throw new Error('usage: library_state_window.js <library_state_bench> [runs]');
const runs = Number(runsText ?? 5);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const folders = makeFolders('bench');
const xvfb = await startXvfb();
try {
  // The in-process program makes the catalogue where the program will find it, then measures.
  const measured = spawnSync(inProcess, [join(folders.data, 'local.lumbra.app'), '50000', String(runs)],
                             {encoding: 'utf8'});
  if (measured.status !== 0) throw new Error(`${inProcess}: ${measured.stderr}`);
  process.stdout.write(`in process:\n${measured.stdout}`);

  const session = await openSession(folders, xvfb.display);
  try {
    await session.driver.manage().setTimeouts({script: 120000});
    const samples = [];
    for (let i = 0; i < runs; ++i) {
      samples.push(await session.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const start = performance.now();
        window.__TAVIK_IPC__.invoke('library_state', {}).then((state) => {
          const total = performance.now() - start;
          const text = JSON.stringify(state);
          const parseStart = performance.now();
          JSON.parse(text);
          const parse = performance.now() - parseStart;
          done({total, parse, chars: text.length, tracks: state.tracks.length});
        }, (error) => done({error: String(error)}));`));
      if (samples.at(-1).error) throw new Error(samples.at(-1).error);
    }
    const total = median(samples.map((s) => s.total));
    const parse = median(samples.map((s) => s.parse));
    const {chars, tracks} = samples[0];
    console.log(`in the window, median over ${runs} runs at ${tracks} tracks:`);
    console.log(`  invoke to the parsed object:        ${total.toFixed(1).padStart(8)} ms`);
    console.log(`  of which JSON.parse in the page:    ${parse.toFixed(1).padStart(8)} ms`);
    console.log(`  answer: ${chars} characters (${(chars / 1048576).toFixed(1)} Mi)`);
    console.log('  the bridge = total - parse - (body + reply text) of the in-process figures');
  } finally {
    await session.close();
  }
} finally {
  await xvfb.stop();
  folders.remove();
}
