// The page at the window's default size (1440 x 900) and its smallest (1100 x 680), with and
// without the timeline, on a library that looks like a DJ's: every control of the inspector can
// be brought into sight and pressed (none lies under the console or outside the window), the
// filter bar keeps two chips on one row, the displays draw their keys as the theme says, and the
// strip's labels show on hover. Photographed in both themes at both sizes.

import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {By} from 'selenium-webdriver';

import {makeDjLibrary} from './dj_library.js';
import {makeFolders, openSession, photograph, startXvfb, until} from './harness.js';

let xvfb;
before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb?.stop(); });

const SIZES = [[1440, 900], [1100, 680]];

// Loads the page afresh with `prefs` stored and waits for the library.
async function loadWith(driver, prefs) {
  await driver.executeScript(`
    localStorage.setItem("lumbra.prefs", JSON.stringify(arguments[0]));
    window.oldDocument = true;`, prefs);
  await driver.navigate().refresh();
  await until('the page', () => driver.executeScript(
      'return window.oldDocument === undefined && document.body.dataset.loaded === "true";'));
}

async function resize(driver, width, height) {
  await driver.manage().window().setRect({width, height});
  await until(`the window at ${width} x ${height}`, () => driver.executeScript(
      'return innerWidth === arguments[0] && innerHeight === arguments[1];', width, height));
}

// Every control of the inspector, each scrolled into sight as a user would (the wheel, the
// keyboard's focus): the ones that then are not the topmost thing at their centre, or not
// wholly inside the window and above the console.
const UNREACHABLE = `
  const inspector = document.querySelector('.inspector');
  const console_top = document.querySelector('.shell-player').getBoundingClientRect().top;
  const controls = inspector.querySelectorAll('button, input, textarea, [role="slider"]');
  const out = [];
  for (const el of controls) {
    el.scrollIntoView({block: 'nearest'});
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    const name = el.getAttribute('aria-label') || el.textContent.trim() || el.tagName;
    if (r.bottom > console_top + 0.5 || r.right > innerWidth || r.top < 0 || !(hit === el || el.contains(hit)))
      out.push(name + ' at ' + Math.round(r.top) + '-' + Math.round(r.bottom));
  }
  for (const el of [inspector, ...inspector.querySelectorAll('*')]) el.scrollTop = 0;
  return {count: controls.length, out, scrolls: inspector.scrollHeight > inspector.clientHeight,
          bar: inspector.offsetWidth - inspector.clientWidth};`;

test('every inspector control is reachable at both window sizes, with and without the timeline', async () => {
  const folders = makeFolders('fit');
  makeDjLibrary(folders, 40);
  const session = await openSession(folders, xvfb.display);
  const {driver} = session;
  try {
    for (const theme of ['dark', 'light']) {
      for (const timeline of [false, true]) {
        await loadWith(driver, {theme, timeline, browse: 'mix'});
        if (timeline) {
          await driver.findElement(By.xpath("//*[contains(@class,'shell-side')]//button[.//*[normalize-space()='Warm-up']]")).click();
          await until('the timeline', async () => (await driver.findElements(By.css('.shell-tl'))).length > 0);
        }
        await until('six tracks that mix with the first', async () =>
          (await driver.findElements(By.css('.ins-browse-row'))).length === 6);
        for (const [width, height] of SIZES) {
          await resize(driver, width, height);
          const {count, out, scrolls, bar} = await driver.executeScript(UNREACHABLE);
          const where = `${theme}, ${width} x ${height}, timeline ${timeline ? 'open' : 'closed'}`;
          // The screen's comment, play, four pads, the fader, two tabs, six rows, 12 tags and "+".
          assert.ok(count >= 27, `${count} controls (${where})`);
          assert.deepEqual(out, [], where);
          // At the default size the browse list gives way and the whole column is in sight;
          // wherever the column must scroll, its scrollbar is drawn, not hidden until used.
          if (width === 1440 && !timeline) assert.equal(scrolls, false, where);
          if (scrolls) assert.ok(bar > 0, `a scrollbar in sight (${where})`);
          await photograph(driver, `window-fit-${timeline ? 'timeline' : 'list'}-${theme}-${width}.png`);
        }
        await resize(driver, 1440, 900);
      }
    }
  } finally {
    await session.close();
    folders.remove();
  }
});

test('the filter bar, the displays and the strip keep their look at the default size', async () => {
  const folders = makeFolders('look-fit');
  makeDjLibrary(folders, 24);
  const session = await openSession(folders, xvfb.display);
  const {driver} = session;
  try {
    for (const theme of ['dark', 'light']) {
      await loadWith(driver, {theme});
      // Two chips from the search syntax: a tempo range and a key, both of the first track.
      const [bpm, key] = await driver.executeScript(`
        const row = document.querySelector('[id^="row-"]');
        return [row.querySelector('.trk-bpm').textContent, row.querySelector('.trk-key').textContent];`);
      const search = await driver.findElement(By.css('.fb-search'));
      await search.sendKeys(`${Number(bpm) - 4}-${Number(bpm) + 4} ${key.trim()} `);
      await until('two chips', async () => (await driver.findElements(By.css('.fb-chip'))).length === 2);
      const bar = await driver.executeScript(`
        const tops = [...document.querySelector('.fb').children]
            .map((e) => Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2));
        const inner = document.querySelector('.fb-chip[data-chip="key"] .picker-button');
        return {rows: new Set(tops).size, shadow: getComputedStyle(inner).boxShadow};`);
      assert.deepEqual(bar, {rows: 1, shadow: 'none'}, `${theme}: one row, the key chip drawn once`);
      await photograph(driver, `window-fit-filters-${theme}-1440.png`);
      await search.clear();
      await driver.findElement(By.css('button[aria-label="Clear all filters"], .fb-clear')).click();

      // Keys inside the displays: LCD ink in the light theme, their colours in the dark one.
      const keys = await driver.executeScript(`
        return ['.ins-key', '.console-key-text'].map((s) => getComputedStyle(document.querySelector(s)).color);`);
      for (const colour of keys) {
        const [r, g, b] = colour.match(/\d+/g).map(Number);
        if (theme === 'light') assert.deepEqual([r, g, b], [36, 36, 36], `${theme}: ${colour}`);
        else assert.ok(Math.max(r, g, b) - Math.min(r, g, b) > 40, `${theme}: ${colour} is a colour`);
      }
      // The browse panel is a display with the well inset.
      const panel = await driver.executeScript(`
        const root = getComputedStyle(document.documentElement);
        const probe = document.createElement('div');
        probe.style.cssText = 'box-shadow: var(--well); background: var(--display)';
        document.body.append(probe);
        const want = getComputedStyle(probe);
        const got = getComputedStyle(document.querySelector('.ins-browse'));
        const out = {shadow: got.boxShadow === want.boxShadow, background: got.backgroundImage === want.backgroundImage &&
                     got.backgroundColor === want.backgroundColor, well: root.getPropertyValue('--well') !== ''};
        probe.remove();
        return out;`);
      assert.deepEqual(panel, {shadow: true, background: true, well: true}, theme);

      // The strip's labels show only on hover.
      const settings = await driver.findElement(By.css('.shell-strip button[aria-label="Settings"]'));
      const label = () => driver.executeScript(
          'return getComputedStyle(arguments[0].querySelector(".key-label")).display;', settings);
      assert.equal(await label(), 'none');
      await driver.actions().move({origin: settings}).perform();
      await until('the label on hover', async () => (await label()) !== 'none');
      await photograph(driver, `window-fit-strip-hover-${theme}-1440.png`);
      await driver.actions().move({x: 700, y: 500}).perform();
      await until('the label hidden again', async () => (await label()) === 'none');
    }
  } finally {
    await session.close();
    folders.remove();
  }
});
