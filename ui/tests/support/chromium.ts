// Debian's Chromium driven by playwright-core: headless, no sandbox, nothing fetched in the
// background, a fresh profile per launch. Never a downloaded browser.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";

export const CHROMIUM = "/usr/bin/chromium";

const FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

export async function launch(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "lumbra-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: { width: 1440, height: 900 },
    colorScheme: "dark",
    locale: "en-GB",
    timezoneId: "Europe/London",
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page with its clock starting at `now`, so that dates in the page never depend on the
// day the tests run; time then passes as usual.
export async function open_page(
  context: BrowserContext,
  url: string,
  now = new Date("2026-06-28T20:00:00Z"),
): Promise<Page> {
  const page = await context.newPage();
  await page.clock.install({ time: now });
  await page.goto(url);
  return page;
}

// Where screenshots go: the build folder, never the sources.
export function screenshot_dir(): string {
  const dir = process.env.LUMBRA_UI_SHOTS ?? resolve(import.meta.dirname, "../../../build/screenshots");
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Takes the view shown now in both themes, as "{name}-dark.png" and "{name}-light.png", by
// switching the emulated system appearance (the page follows it with the "auto" theme).
export async function screenshot_both(page: Page, name: string, prefix = "chromium"): Promise<string[]> {
  const paths: string[] = [];
  for (const theme of ["dark", "light"] as const) {
    await page.emulateMedia({ colorScheme: theme });
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    const path = join(screenshot_dir(), `${prefix}-${name}-${theme}.png`);
    await page.screenshot({ path });
    paths.push(path);
  }
  return paths;
}

// Pauses the page's installed clock `ahead` ms from its present time. On a loaded machine more than
// `ahead` may pass between reading the time and pausing, which the clock refuses as going back:
// then it reads the time again and allows twice as long.
export async function pause_ahead(page: Page, ahead: number): Promise<void> {
  for (let tries = 0; ; tries++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead * 2 ** tries);
      return;
    } catch (e) {
      if (tries >= 4 || !String(e).includes("to the past")) throw e;
    }
  }
}
