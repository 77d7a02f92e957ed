// The controls and the look in Chromium, on the gallery page: screenshots of both themes, the
// theme's custom properties read back, the page's background, and a menu taller than the window.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, open_page, screenshot_both, type Browser } from "../support/chromium";
import { first_pixel } from "./gallery/png";
import { serve_gallery } from "./gallery/serve";
import { BACKGROUND, THEME_TABLE, resolved } from "./gallery/theme-table";

let browser: Browser;
let gallery: Awaited<ReturnType<typeof serve_gallery>>;

beforeAll(async () => {
  [gallery, browser] = await Promise.all([serve_gallery(), launch()]);
}, 120_000);
afterAll(async () => {
  await browser?.close();
  await gallery?.stop();
});

async function open(query: string, theme: "dark" | "light" = "dark") {
  const page = await open_page(browser.context, gallery.url + query);
  await page.emulateMedia({ colorScheme: theme });
  await page.waitForSelector('body[data-loaded="true"]');
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
  return page;
}

const squeeze = (v: string) => v.replace(/\s+/g, " ").trim();

describe("the gallery in Chromium", () => {
  it.each([
    ["gallery", "?gallery"],
    ["settings", "?gallery=settings"],
  ])(
    "screenshots %s in both themes",
    async (name, query) => {
      const page = await open(query);
      const shots = await screenshot_both(page, name, "controls");
      expect(shots).toHaveLength(2);
      await page.close();
    },
    90_000,
  );

  it.each(["dark", "light"] as const)(
    "shows every custom property of the %s theme as listed",
    async (theme) => {
      const page = await open("?gallery", theme);
      const names = THEME_TABLE.map((r) => r[0]);
      const shown = await page.evaluate(
        (all) =>
          all.map((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim()),
        names,
      );
      const expected = THEME_TABLE.map((r) =>
        squeeze(resolved(r[theme === "dark" ? 1 : 2] ?? "", theme)),
      );
      expect(Object.fromEntries(names.map((n, i) => [n, squeeze(shown[i]!)]))).toEqual(
        Object.fromEntries(names.map((n, i) => [n, expected[i]])),
      );
      const [r, g, b] = first_pixel(
        await page.screenshot({ clip: { x: 4, y: 892, width: 1, height: 1 } }),
      );
      expect([r, g, b]).toEqual([...BACKGROUND[theme]]);
      await page.close();
    },
  );

  it("keeps a menu taller than the window inside it, scrolling, its first action focused", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1000, height: 680 });
    await page.goto(`${gallery.url}?menu=60`);
    await page.waitForSelector(".menu:not([style*=hidden])");
    const seen = await page.evaluate(() => {
      const menu = document.querySelector<HTMLElement>(".menu")!;
      const box = menu.getBoundingClientRect();
      return {
        top: box.top,
        bottom: box.bottom,
        left: box.left,
        scrolls: menu.scrollHeight > menu.clientHeight,
        focused: document.activeElement?.textContent,
      };
    });
    expect(seen).toEqual({ top: 8, bottom: 672, left: 100, scrolls: true, focused: "Crate 1" });
    await page.close();
  });

  it("keeps picker lists within 480 px, 60 % of the window and the window, and stills the eq icon on request", async () => {
    const page = await open("?gallery");
    const list = page.locator(".picker-list");
    for (const height of [900, 700, 420]) {
      await page.setViewportSize({ width: 1440, height });
      // The list follows the window's resize in a render of its own, which on a busy machine
      // comes some frames after the resize.
      const fits = () =>
        list.evaluate((e, h) => {
          const box = e.getBoundingClientRect();
          const max = parseFloat(getComputedStyle(e).maxHeight);
          return { max: max <= Math.min(480, 0.6 * h), top: box.top >= 8, bottom: box.bottom <= h - 8 };
        }, height);
      await expect.poll(fits).toEqual({ max: true, top: true, bottom: true });
    }
    const eq = page.locator(".eq.playing span").first();
    expect(await eq.evaluate((e) => getComputedStyle(e).animationName)).toBe("lumbra-eq");
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect(await eq.evaluate((e) => getComputedStyle(e).animationName)).toBe("none");
    await page.close();
  });
});
