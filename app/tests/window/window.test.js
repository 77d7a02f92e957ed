// The real window: the program started by WebKitWebDriver under Xvfb, one driver session per
// scenario, each with its own folders and D-Bus session.

import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import {existsSync, readFileSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, test} from 'node:test';

import {By} from 'selenium-webdriver';

import {addressHandler, dbusRun, environment, invoke, makeFolders, makeLibrary, openSession, startXvfb, stop, tavik, until}
    from './harness.js';

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

const startPage = 'lumbra://app/index.html';

test('the window, the bridge and the page over a small catalogue', async () => {
  const folders = makeFolders('window');
  const {root, state} = makeLibrary(folders);
  const handOffs = addressHandler(folders);
  const session = await openSession(folders, xvfb.display);
  const {driver} = session;
  try {
    assert.equal(await driver.getTitle(), 'tavik');
    assert.equal(await driver.getCurrentUrl(), startPage);
    const rect = await driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [1440, 900]);
    await driver.manage().window().setRect({width: 800, height: 500});
    const shrunk = await driver.manage().window().getRect();
    assert.ok(shrunk.width >= 1100 && shrunk.height >= 680,
              `window shrank to ${shrunk.width} x ${shrunk.height}`);

    // The same answer as in process, keys in the same order.
    const text = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__TAVIK_IPC__.invoke('library_state', {}).then(
          (value) => done(JSON.stringify(value)), (error) => done('rejected: ' + error));`);
    assert.equal(text, JSON.stringify(JSON.parse(state)));
    const parsed = JSON.parse(state);
    assert.equal(parsed.tracks.length, 3);
    assert.equal(parsed.savedSets.length, 1);
    assert.ok(parsed.crates.some((crate) => crate.sections.length === 1));

    // The page shows the folder and the count.
    await until('the page to show the catalogue',
                async () => (await driver.findElement(By.css('body')).getAttribute('data-loaded')) === 'true');
    assert.equal(await driver.findElement(By.css('.shell-count')).getText(), '3');

    // Rejections, each a text, each call answered once.
    const rejections = [
      ['no_such', {}, 'unknown command `no_such`'],
      ['Library_state', {}, 'unknown command `Library_state`'],
      [42, {}, 'message has no command name'],
      ['library_state', 5, 'arguments of `library_state` are not an object'],
      ['library_state', [1], 'arguments of `library_state` are not an object'],
      // An answer this long is fetched by the page with a ticket instead of riding in the reply.
      ['x'.repeat(70000), {}, `unknown command \`${'x'.repeat(70000)}\``],
    ];
    for (const [cmd, args, error] of rejections)
      assert.deepEqual(await invoke(driver, cmd, args), {ok: false, error}, `${cmd}`.slice(0, 40));

    // The bridge object is fixed; a message without the bridge's token is refused unrun.
    const shape = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__TAVIK_IPC__;
      const raw = window.webkit.messageHandlers.tavik;
      raw.postMessage({token: 'guess', body: '{"cmd":"library_state","args":{}}'}).then(
          (answer) => done({keys: Object.keys(ipc), frozen: Object.isFrozen(ipc),
                            test: ipc.test, home: ipc.home, answer: JSON.parse(answer)}),
          (error) => done({error: String(error)}));`);
    assert.deepEqual(shape, {
      keys: ['invoke', 'listen', 'chooseFolder', 'test', 'home', 'dragWindow', 'menuShown'],
      frozen: true,
      test: {},
      home: folders.home,
      answer: {ok: false, error: "message from outside the program's page"},
    });

    // Leaving the program's pages is refused: the page stays.
    // Leaving the program's pages is refused and the page stays. A followed http or mailto link
    // goes to the system's handler (here a script that notes the address); anything else, and
    // any address set by script, goes nowhere.
    const links = [
      ['http://example.invalid/page', true],
      ['mailto:someone@example.org', true],
      ['file:///etc/hostname', false],
    ];
    for (const [address, handedOff] of links) {
      await driver.executeScript(`
        const link = document.createElement('a');
        link.id = 'away';
        link.href = arguments[0];
        link.textContent = 'away';
        document.body.append(link);`, address);
      await driver.findElement(By.id('away')).click();
      if (handedOff) await until(`${address} handed off`, () => handOffs().includes(address));
      await driver.executeScript('window.location.href = arguments[0];', address);
      await driver.executeScript('document.getElementById("away").remove();');
      assert.equal(await driver.getCurrentUrl(), startPage, address);
      assert.equal(await driver.findElement(By.css('.shell-count')).getText(), '3', address);
    }
    // Each followed link once, the script-set addresses never.
    assert.deepEqual(handOffs(), links.filter(([, h]) => h).map(([a]) => a));
  } finally {
    await session.close();
    folders.remove();
  }
});

test('the folder chooser answers the scripted path, or null for a cancel', async () => {
  for (const [scripted, expected] of [['/srv/music', '/srv/music'], ['', null]]) {
    const folders = makeFolders('chooser');
    const session = await openSession(folders, xvfb.display, {LUMBRA_TEST_CHOOSER: scripted});
    try {
      const answer = await session.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        window.__TAVIK_IPC__.chooseFolder('Choose your music folder').then(
            (path) => done({path, test: window.__TAVIK_IPC__.test}),
            (error) => done({error: String(error)}));`);
      assert.deepEqual(answer, {path: expected, test: {chooser: scripted}}, `"${scripted}"`);
    } finally {
      await session.close();
      folders.remove();
    }
  }
});

test('a row written by another program makes "changed" reach the page', async () => {
  const folders = makeFolders('poll');
  try {
    const session = await openSession(folders, xvfb.display);
    try {
      await session.driver.executeScript(`
        window.__seen = [];
        window.__TAVIK_IPC__.listen('library', (payload) => window.__seen.push(payload));`);
      const db = join(folders.data, 'local.lumbra.app', 'library.db');
      // The poll's first look only notes the version, so write until a look after a write comes.
      let n = 0;
      await until('a "changed" in the page', async () => {
        const wrote = spawnSync('sqlite3', [db, `INSERT OR REPLACE INTO settings(key, value) VALUES ('probe', '${n++}');`]);
        assert.equal(wrote.status, 0, `sqlite3: ${wrote.stderr}`);
        const seen = await session.driver.executeScript('return window.__seen;');
        return seen.some((p) => JSON.stringify(p) === '{"kind":"changed"}');
      });
    } finally {
      await session.close();
    }
  } finally {
    folders.remove();
  }
});

test('local storage survives a restart', async () => {
  const folders = makeFolders('storage');
  try {
    const first = await openSession(folders, xvfb.display);
    try {
      await first.driver.executeScript(
          'localStorage.setItem("lumbra.prefs", JSON.stringify({theme: "dark"}));');
    } finally {
      await first.close();
    }
    const second = await openSession(folders, xvfb.display);
    try {
      assert.equal(await second.driver.executeScript('return localStorage.getItem("lumbra.prefs");'),
                   '{"theme":"dark"}');
    } finally {
      await second.close();
    }
  } finally {
    folders.remove();
  }
});

test('SIGTERM ends the program with status 0', async () => {
  const folders = makeFolders('sigterm');
  const pidFile = join(folders.base, 'tavik.pid');
  const child = spawn('dbus-run-session',
                      dbusRun('sh', '-c', 'echo $$ > "$0"; exec "$1"', pidFile, tavik),
                      {env: environment(folders, xvfb.display), stdio: ['ignore', 'ignore', 'pipe']});
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({code, signal})));
  try {
    // Up once its window is on the display.
    await until('the window to appear', () => {
      if (child.exitCode !== null) throw new Error(`tavik ended: ${errors}`);
      const tree = spawnSync('xwininfo', ['-root', '-tree'], {env: {DISPLAY: xvfb.display}});
      return tree.stdout.toString().includes('"tavik"');
    });
    assert.ok(existsSync(join(folders.data, 'local.lumbra.app', 'library.db')));
    process.kill(Number(readFileSync(pidFile, 'utf8')), 'SIGTERM');
    assert.deepEqual(await exited, {code: 0, signal: null}, errors);
  } finally {
    await stop(child, 5, 10);
    folders.remove();
  }
});
