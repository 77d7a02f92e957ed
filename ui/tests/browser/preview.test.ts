import { readdirSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launch, open_page, screenshot_both, type Browser } from "../support/chromium";

let browser: Browser;
const url = inject("previewUrl");

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

describe("the built page", () => {
  it("holds one script and one sheet besides the fonts and the notice", () => {
    const dist = inject("distDir");
    expect(readdirSync(dist).sort()).toEqual(["app.css", "app.js", "fonts", "index.html", "licenses.txt"]);
    const fonts = readdirSync(`${dist}/fonts`);
    expect(fonts.length).toBeGreaterThan(0);
    expect(fonts.filter((f) => !f.endsWith(".woff2"))).toEqual([]);
    for (const family of ["geist", "geist-mono", "doto", "caveat"]) {
      expect(fonts.some((f) => f.startsWith(`${family}-latin-`)), family).toBe(true);
    }
  });
});

describe("the browser preview in Chromium", () => {
  it("shows the demo library with the preview mark", async () => {
    const page = await open_page(browser.context, url);
    await page.waitForSelector('body[data-loaded="true"]');
    expect(await page.title()).toBe("tavik");
    expect(await page.locator(".shell-count").textContent()).toBe("14");
    expect(await page.locator('[id^="row-"]').count()).toBe(14);
    expect(await page.locator("body").innerText()).toContain("BROWSER PREVIEW · MOCK DATA");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    await page.close();
  });

  it("loads the bundled fonts", async () => {
    const page = await open_page(browser.context, url);
    await page.waitForSelector('body[data-loaded="true"]');
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      const want = ["400 12px Geist", "700 12px Geist", "500 12px 'Geist Mono'", "800 12px Doto", "600 12px Caveat"];
      await Promise.all(want.map((f) => document.fonts.load(f)));
      return want.map((f) => document.fonts.check(f));
    });
    expect(loaded).toEqual([true, true, true, true, true]);
    await page.close();
  });

  it("follows the system appearance with the auto theme, one event per change", async () => {
    const page = await open_page(browser.context, url);
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForSelector('body[data-loaded="true"]');
    await page.evaluate(() => {
      const w = window as unknown as { themeEvents: number };
      w.themeEvents = 0;
      window.addEventListener("lumbra-theme", () => w.themeEvents++);
    });
    const state = () =>
      page.evaluate(() => [
        document.documentElement.dataset.theme,
        (window as unknown as { themeEvents: number }).themeEvents,
      ]);
    expect(await state()).toEqual(["dark", 0]);
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    expect(await state()).toEqual(["light", 1]);
    await page.close();
  });

  it("keeps a stored dark theme whatever the system appearance", async () => {
    const page = await open_page(browser.context, url);
    await page.evaluate(() => localStorage.setItem("lumbra.prefs", '{"theme":"dark"}'));
    await page.emulateMedia({ colorScheme: "light" });
    await page.reload();
    await page.waitForSelector('body[data-loaded="true"]');
    await page.evaluate(() => {
      const w = window as unknown as { themeEvents: number };
      w.themeEvents = 0;
      window.addEventListener("lumbra-theme", () => w.themeEvents++);
    });
    await page.emulateMedia({ colorScheme: "dark" });
    await page.emulateMedia({ colorScheme: "light" });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
    expect(
      await page.evaluate(() => [
        document.documentElement.dataset.theme,
        (window as unknown as { themeEvents: number }).themeEvents,
      ]),
    ).toEqual(["dark", 0]);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  it("generates a large library from its URL parameter", async () => {
    const page = await open_page(browser.context, `${url}?tracks=2000`);
    await page.waitForSelector('body[data-loaded="true"]');
    // Grouped as the sidebar groups it.
    expect(await page.locator(".shell-count").textContent()).toBe("2,000");
    await page.close();
  });

  it("is photographed in both themes", async () => {
    const page = await open_page(browser.context, url);
    await page.waitForSelector('body[data-loaded="true"]');
    const paths = await screenshot_both(page, "all-tracks");
    expect(paths).toHaveLength(2);
    await page.close();
  });
});
