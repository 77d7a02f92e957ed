// Benchmark, run by hand: the delay from an event's send in the back end to the page's handler
// in the real window. A client on the program's session bus calls the media player's Next, which
// the program answers by sending "media" "next"; the delay is the handler's wall-clock time minus
// the time just before the call (so it includes the D-Bus call, well under a millisecond). The
// calls start 5 s after the window opened, once the page's start-up is over.
//
//   TAVIK_BINARY=build/release/app/tavik node app/tests/window/bench/media_event_window.js [calls]

import {spawn} from 'node:child_process';
import {readFileSync} from 'node:fs';
import {createInterface} from 'node:readline';

process.env.TAVIK_FIXTURE ??= 'unused';
const {makeFolders, openSession, startXvfb, until} = await import('../harness.js');

const calls = Number(process.argv[2] ?? 200);
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))];

// Calls Next once per line read, printing the wall-clock milliseconds just before each call.
const caller = `
import sys, time
from gi.repository import Gio, GLib
bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
for line in sys.stdin:
    sent = time.time() * 1000
    bus.call_sync('org.mpris.MediaPlayer2.tavik', '/org/mpris/MediaPlayer2', 'org.mpris.MediaPlayer2.Player',
                  'Next', None, None, Gio.DBusCallFlags.NONE, 5000, None)
    print(repr(sent), flush=True)
`;

const folders = makeFolders('media-bench');
const xvfb = await startXvfb();
try {
  const session = await openSession(folders, xvfb.display);
  try {
    const {driver, programPid} = session;
    await driver.executeScript(`
      window.__arrived = [];
      window.__TAVIK_IPC__.listen('media', () => window.__arrived.push(performance.timeOrigin + performance.now()));`);
    const address = readFileSync(`/proc/${programPid}/environ`, 'utf8').split('\0')
      .find((entry) => entry.startsWith('DBUS_SESSION_BUS_ADDRESS=')).slice('DBUS_SESSION_BUS_ADDRESS='.length);
    const python = spawn('/usr/bin/python3', ['-c', caller, address], {stdio: ['pipe', 'pipe', 'inherit']});
    const lines = createInterface({input: python.stdout})[Symbol.asyncIterator]();
    // The page's own start-up (first library load and render) holds the main loop for a while;
    // what is measured is the running program.
    await new Promise((resolve) => setTimeout(resolve, 5000));
    const sent = [];
    for (let i = 0; i < calls; ++i) {
      python.stdin.write('\n');
      sent.push(Number((await lines.next()).value));
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    python.stdin.end();
    await until('every event in the page', async () =>
      (await driver.executeScript('return window.__arrived.length;')) >= calls);
    const arrived = await driver.executeScript('return window.__arrived;');
    const delays = arrived.map((at, i) => at - sent[i]);
    if (process.env.BENCH_VERBOSE) console.log(delays.map((d) => d.toFixed(1)).join(" "));
    const format = (ms) => `${ms.toFixed(2)} ms`;
    console.log(`"media" send to page handler over ${calls} events: p50 ${format(quantile(delays, 0.5))}, ` +
                `p95 ${format(quantile(delays, 0.95))}, max ${format(Math.max(...delays))}`);
  } finally {
    await session.close();
  }
} finally {
  await xvfb.stop();
  folders.remove();
}
