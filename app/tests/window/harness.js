// Services for the window tests: Xvfb per test file, and per test its own folders, its own D-Bus
// session and a WebKitWebDriver on a free port. Every process is started here and stopped by its
// PID.

import {spawn, spawnSync} from 'node:child_process';
import {existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {setTimeout as sleep} from 'node:timers/promises';

import {Builder, Capabilities} from 'selenium-webdriver';

export const tavik = process.env.TAVIK_BINARY;
export const fixture = process.env.TAVIK_FIXTURE;
// Every test's D-Bus session: `dbusRun(...command)` is the argument list of dbus-run-session.
const busConfig = fileURLToPath(new URL('session-bus.conf', import.meta.url));
export const dbusRun = (...command) => [`--config-file=${busConfig}`, '--', ...command];
if (!tavik || !fixture) throw new Error('TAVIK_BINARY and TAVIK_FIXTURE must name the built programs');
// Screenshots go next to the program in the build folder, never in the sources.
export const shots = join(dirname(tavik), '..', 'screenshots');

// Waits for `check` to give a truthy value, polling; fails after `seconds`.
export async function until(what, check, seconds = 20) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(50);
  }
}

// Removes a session's folders. WebKit's helpers may write their caches for a while after the
// program ended (longer on a loaded machine than `remove`'s own retries wait), so this waits up to
// a minute; a folder that never goes names why.
export async function removeFolders(folders) {
  let last;
  try {
    await until('the test folders to go', () => {
      try {
        folders.remove();
        return true;
      } catch (error) {
        last = error;
        return false;
      }
    }, 60);
  } catch (error) {
    throw new Error(`${error.message}: ${last?.message}`);
  }
}

// Ends a process we started and waits for it; SIGKILL if it outlives `seconds`. With `grace`,
// first gives it that long to end by itself (dbus-run-session stops its bus only when it ends on
// its own, after its command).
export async function stop(child, seconds = 5, grace = 0) {
  if (child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((resolve) => child.once('exit', resolve));
    if (grace > 0) {
      let timer;
      await Promise.race([ended, new Promise((resolve) => { timer = setTimeout(resolve, grace * 1000); })]);
      clearTimeout(timer);
    }
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), seconds * 1000);
    await ended;
    clearTimeout(timer);
  }
  // A helper it started may still hold the other end of a pipe; we read no more of it.
  for (const stream of child.stdio) stream?.destroy();
}

export async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
                      {stdio: ['ignore', 'ignore', 'pipe', 'pipe']});
  let text = '';
  child.stdio[3].on('data', (chunk) => { text += chunk; });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const display = await until('Xvfb to name its display', () => {
    if (child.exitCode !== null) throw new Error(`Xvfb ended: ${errors}`);
    return text.includes('\n') ? `:${text.trim()}` : null;
  });
  return {display, stop: () => stop(child)};
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A test's own HOME and XDG folders.
export function makeFolders(name) {
  const base = mkdtempSync(join(tmpdir(), `tavik-${name}-`));
  const folders = {
    base,
    home: join(base, 'home'),
    data: join(base, 'data'),
    config: join(base, 'config'),
    cache: join(base, 'cache'),
    runtime: join(base, 'runtime'),
  };
  for (const dir of Object.values(folders)) mkdirSync(dir, {recursive: true, mode: 0o700});
  // WebKit's helper processes may still be writing their caches for a moment after the program ends.
  folders.remove = () => rmSync(base, {recursive: true, force: true, maxRetries: 20, retryDelay: 100});
  return folders;
}

export function environment(folders, display, extra = {}) {
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    DISPLAY: display,
    HOME: folders.home,
    XDG_DATA_HOME: folders.data,
    XDG_CONFIG_HOME: folders.config,
    XDG_CACHE_HOME: folders.cache,
    XDG_RUNTIME_DIR: folders.runtime,
    NO_AT_BRIDGE: '1',
    // No sound is needed: an address where nothing listens.
    PULSE_SERVER: `unix:${folders.runtime}/no-sound`,
    // A closed loopback port: the program's model download fails at once, never reaching out.
    LUMBRA_MODEL_BASE_URL: 'http://127.0.0.1:9',
    // Xvfb has no GPU, so WebKit paints with Mesa's software GL, whose driver crashes now and then
    // in WebKit's Skia GPU painting threads on a loaded machine ("SkiaGPUWorker: segfault in
    // swrast_dri.so" in the kernel log, the page's process gone). Skia's own CPU painting draws
    // the same page without it.
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
    ...extra,
  };
  for (const [key, value] of Object.entries(env)) if (value === undefined) delete env[key];
  return env;
}

// The catalogue: three generated WAVs, one of them in a set folder's section, and a saved set.
// Returns the music folder and `library_state` as the program answers it in process.
export function makeLibrary(folders) {
  const root = join(folders.home, 'Music', 'crates');
  const section = join(root, 'sets', 'Friday', 'Opening');
  mkdirSync(section, {recursive: true});
  const files = [
    [join(root, 'first.wav'), '220'],
    [join(root, 'second.wav'), '330'],
    [join(section, 'third.wav'), '440'],
  ];
  for (const [file, tone] of files) {
    const made = spawnSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', file,
                                   'synth', '1', 'sine', tone]);
    if (made.status !== 0) throw new Error(`sox: ${made.stderr}`);
  }
  return {root, state: listFolder(folders, root)};
}

// A catalogue of one stereo 440 Hz tone in a set folder (the fixture wants a crate), `effects`
// being sox's after the synth; gives its track.
export function makeTone(folders, rate, seconds, ...effects) {
  const root = join(folders.home, 'Music', 'crates');
  mkdirSync(join(root, 'sets', 'Friday'), {recursive: true});
  const file = join(root, 'sets', 'Friday', 'tone.wav');
  const made = spawnSync('sox', ['-n', '-r', String(rate), '-c', '2', '-b', '16', file,
                                 'synth', String(seconds), 'sine', '440', ...effects]);
  if (made.status !== 0) throw new Error(`sox: ${made.stderr}`);
  return JSON.parse(listFolder(folders, root)).tracks[0];
}

// Lists and analyses `root` into the test's catalogue with the fixture, before the program
// starts; gives its `library_state` answer as text.
export function listFolder(folders, root) {
  const made = spawnSync(fixture, [root], {env: environment(folders, undefined)});
  if (made.status !== 0) throw new Error(`fixture: ${made.stderr}`);
  // The answer is the last line: the analysis may log before it.
  return made.stdout.toString().trim().split('\n').pop();
}

// Loads the page afresh in `theme`, which the page applies at start-up from its stored
// preferences, and waits for it to show the library (the mark on the old document tells the new
// one apart).
export async function reloadInTheme(driver, theme) {
  await driver.executeScript(`
    localStorage.setItem("lumbra.prefs", JSON.stringify({theme: arguments[0]}));
    window.oldDocument = true;`, theme);
  await driver.navigate().refresh();
  await until(`the page in the ${theme} theme`, () => driver.executeScript(`
    return window.oldDocument === undefined && document.body.dataset.loaded === 'true' &&
        document.documentElement.dataset.theme === arguments[0];`, theme));
}

// Saves the window as `name` among the screenshots once the fonts are in and two frames drawn.
export async function photograph(driver, name) {
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
  mkdirSync(shots, {recursive: true});
  writeFileSync(join(shots, name), await driver.takeScreenshot(), 'base64');
}

// The program's environment for the private sound server of the sound tests.
export function soundServer() {
  const dir = process.env.LUMBRA_TEST_PULSE_DIR;
  if (!dir) throw new Error('LUMBRA_TEST_PULSE_DIR must name the private sound server');
  const runtime = readFileSync(join(dir, 'runtime'), 'utf8').trim();
  return {PULSE_SERVER: `unix:${runtime}/native`, PULSE_CLIENTCONFIG: `${runtime}/client.conf`};
}

// Makes a script the system's handler of http, https and mailto addresses in the test's own
// folders, so a handed-off address is noted instead of opening a browser. Returns a function
// giving the addresses handed off so far, in order.
export function addressHandler(folders) {
  const noted = join(folders.base, 'handed-off.txt');
  const script = join(folders.base, 'handler.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${noted}'\n`, {mode: 0o755});
  mkdirSync(join(folders.data, 'applications'), {recursive: true});
  writeFileSync(join(folders.data, 'applications', 'test-handler.desktop'),
                `[Desktop Entry]\nType=Application\nName=test handler\nExec=${script} %u\n` +
                'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n');
  writeFileSync(join(folders.config, 'mimeapps.list'),
                '[Default Applications]\nx-scheme-handler/http=test-handler.desktop\n' +
                'x-scheme-handler/https=test-handler.desktop\n' +
                'x-scheme-handler/mailto=test-handler.desktop\n');
  return () => existsSync(noted) ? readFileSync(noted, 'utf8').split('\n').filter(Boolean) : [];
}

// What the program says when the page's process ended unexpectedly and it loads the page again.
const crashedPage = /the page's process ended unexpectedly \([^)]*\); loading the page again/;

// A driver session under its own D-Bus session; `extra` is added to the program's environment.
export async function openSession(folders, display, extra = {}) {
  const port = await freePort();
  const pidFile = join(folders.base, 'driver.pid');
  rmSync(pidFile, {force: true});
  // The shell writes its own PID, then becomes the driver: the PID we stop is the driver's.
  const child = spawn('dbus-run-session',
                      dbusRun('sh', '-c', 'echo $$ > "$0"; exec WebKitWebDriver --port="$1"',
                              pidFile, String(port)),
                      {env: environment(folders, display, extra), stdio: ['ignore', 'ignore', 'pipe']});
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const driverPid = Number(await until('the driver to start', () => {
    if (child.exitCode !== null) throw new Error(`driver ended: ${errors}`);
    return existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim();
  }));
  const server = `http://127.0.0.1:${port}`;
  await until('the driver to listen', async () => {
    try {
      return (await fetch(`${server}/status`)).ok;
    } catch {
      return false;
    }
  });

  const capabilities = new Capabilities();
  capabilities.set('browserName', 'tavik');
  capabilities.set('webkitgtk:browserOptions', {binary: tavik, args: ['--automation']});
  const driver = await new Builder().usingServer(server).withCapabilities(capabilities).build();
  // A script that waits for the page (two frames drawn, say) is bounded as generously as every
  // other wait: WebDriver's own 30 s is passed by a starved page on a loaded machine.
  await driver.manage().setTimeouts({script: 120_000});
  // The program the driver started: its child.
  const children = readFileSync(`/proc/${driverPid}/task/${driverPid}/children`, 'utf8').trim();
  const programPid = Number(children.split(/\s+/)[0]);
  return {
    driver,
    programPid,
    errors: () => errors,
    // Ends the session, which closes the program's view and so the program.
    async close() {
      try {
        let refused = null;
        try {
          await driver.quit();
        } catch (e) {
          refused = e;
        }
        // WebKitGTK 2.50's page process sometimes crashes as a busy page is torn down (an
        // assertion inside WebKit, in the system log). The program then loads the page again, but
        // the driver has dropped the session and no longer closes the view. That case alone is
        // ended as the system would end it; any other program that outlives its session fails.
        if (!crashedPage.test(errors)) {
          if (refused) throw refused;
          try {
            await until('the program to end with its session', () => !running(programPid));
          } catch (e) {
            if (!crashedPage.test(errors)) throw e;
          }
        }
        if (running(programPid)) {
          process.stderr.write(`# the page's process crashed in this session; ending the program with SIGTERM\n`);
          // What WebKit and the program said about it, for the log.
          for (const line of errors.split('\n').filter((l) => l.trim() !== '').slice(-40)) process.stderr.write(`#   ${line}\n`);
          process.kill(programPid, 'SIGTERM');
          await until('the program to end on SIGTERM', () => !running(programPid));
        }
      } finally {
        try {
          process.kill(driverPid, 'SIGTERM');
        } catch {
          // already gone
        }
        await stop(child, 5, 10);
      }
    },
  };
}

// False once the process has ended (a zombie waiting for its parent counts as ended).
export function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// Calls the bridge in the page and gives back {ok, value} or {ok: false, error}.
export async function invoke(driver, cmd, args) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__TAVIK_IPC__.invoke(arguments[0], arguments[1]).then(
      (value) => done({ok: true, value}), (error) => done({ok: false, error}));`, cmd, args);
}
