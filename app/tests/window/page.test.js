// The page build in the real window: what it shows, how its files are served, the folder chooser
// as the page uses it, and screenshots of it in both themes (into the build folder).

import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {By} from 'selenium-webdriver';

import {makeFolders, makeLibrary, openSession, photograph, reloadInTheme, startXvfb, until} from './harness.js';

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

const loaded = (driver) => until('the page to show the library', async () =>
    (await driver.findElement(By.css('body')).getAttribute('data-loaded')) === 'true');

async function screenshot(driver, name) {
  for (const theme of ['dark', 'light']) {
    await reloadInTheme(driver, theme);
    await photograph(driver, `window-${name}-${theme}.png`);
  }
  await driver.executeScript('localStorage.removeItem("lumbra.prefs");');
}

test('the page shows the catalogue, is served with its types and is photographed', async () => {
  const folders = makeFolders('page');
  const {root} = makeLibrary(folders);
  const session = await openSession(folders, xvfb.display);
  const {driver} = session;
  try {
    await loaded(driver);
    assert.equal(await driver.findElement(By.css('.shell-count')).getText(), '3');
    assert.equal((await driver.findElements(By.css('[id^="row-"]'))).length, 3);
    const text = await driver.findElement(By.css('body')).getText();
    assert.ok(!text.includes('BROWSER PREVIEW'), text);

    // The bridge gives a fetch no headers for the program's scheme, so each file's type is read
    // where the engine itself uses it: the document's own type, and each file's type as a
    // document in a frame. A script or sheet of the wrong type would not have run or applied.
    const served = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const as_document = (file) => new Promise((resolve) => {
        const frame = document.createElement('iframe');
        frame.style.display = 'none';
        frame.onload = () => { resolve(frame.contentDocument.contentType); frame.remove(); };
        frame.src = file;
        document.body.append(frame);
      });
      (async () => {
        const types = {'index.html': document.contentType};
        for (const file of ['app.js', 'app.css', 'licenses.txt']) types[file] = await as_document(file);
        await document.fonts.ready;
        const want = ['400 12px Geist', "500 12px 'Geist Mono'", '800 12px Doto', '600 12px Caveat'];
        await Promise.all(want.map((f) => document.fonts.load(f)));
        return {
          types,
          fonts: want.map((f) => document.fonts.check(f)),
          background: getComputedStyle(document.body).backgroundColor,
        };
      })().then(done, (error) => done({error: String(error)}));`);
    // The sheet applied: the body has the theme's background (dark or light, as the system is).
    assert.ok(['rgb(38, 40, 42)', 'rgb(233, 230, 223)'].includes(served.background), served.background);
    delete served.background;
    assert.deepEqual(served, {
      types: {
        'index.html': 'text/html',
        'app.js': 'text/javascript',
        'app.css': 'text/css',
        'licenses.txt': 'text/plain',
      },
      fonts: [true, true, true, true],
    });

    await screenshot(driver, 'all-tracks');
  } finally {
    await session.close();
    folders.remove();
  }
});

test('choosing the music folder sends set_root with it; a cancel sends nothing', async () => {
  for (const [scripted, expected] of [['/srv/music', [{root: '/srv/music'}]], ['', []]]) {
    const folders = makeFolders('page-chooser');
    const session = await openSession(folders, xvfb.display, {LUMBRA_TEST_CHOOSER: scripted});
    const {driver} = session;
    try {
      await loaded(driver);
      // Without a folder the page offers one; the big key opens the settings, whose key chooses.
      await driver.findElement(By.xpath("//button[normalize-space()='Choose your music folder']")).click();
      // Every message the bridge sends passes through here on its way, and is kept; the chooser's
      // answer is noted as it arrives.
      await driver.executeScript(`
        const channel = window.webkit.messageHandlers.tavik;
        const post = channel.postMessage.bind(channel);
        window.sentBodies = [];
        channel.postMessage = (message) => { window.sentBodies.push(message.body); return post(message); };
        const chooser = window.webkit.messageHandlers.tavikChooser;
        const ask = chooser.postMessage.bind(chooser);
        chooser.postMessage = (message) => {
          const answer = ask(message);
          answer.finally(() => { window.chooserAnswered = true; });
          return answer;
        };`);
      await driver.findElement(By.xpath("//*[@role='dialog']//button[contains(., 'Choose')]")).click();
      await until('the chooser to answer', () => driver.executeScript('return window.chooserAnswered === true;'));
      if (scripted !== '') {
        await until('set_root to go out', () => driver.executeScript(
            'return window.sentBodies.some((b) => JSON.parse(b).cmd === "set_root");'));
      }
      const sent = (await driver.executeScript('return window.sentBodies;')).map((b) => JSON.parse(b));
      assert.deepEqual(sent.filter((m) => m.cmd === 'set_root').map((m) => m.args), expected,
                       `"${scripted}": ${JSON.stringify(sent)}`);
    } finally {
      await session.close();
      folders.remove();
    }
  }
});
