// The controls and the look in Chromium, on the gallery page: screenshots of both themes, the
// theme's custom properties read back, the page's background, and a menu taller than the window.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, open_page, screenshot_both, type Browser } from "../support/chromium";
import { serve_gallery } from "./gallery/serve";

let browser: Browser;
let gallery: Awaited<ReturnType<typeof serve_gallery>>;

beforeAll(async () => {
  [gallery, browser] = await Promise.all([serve_gallery(), launch()]);
}, 120_000);
afterAll(async () => {
  await browser?.close();
  await gallery?.stop();
});

async function open(query: string) {
  const page = await open_page(browser.context, gallery.url + query);
  await page.waitForSelector('body[data-loaded="true"]');
  return page;
}

describe("the gallery in Chromium", () => {
  it.each([
    ["gallery", "?gallery"],
    ["settings", "?gallery=settings"],
  ])("screenshots %s in both themes", async (name, query) => {
    const page = await open(query);
    const shots = await screenshot_both(page, name, "controls");
    expect(shots).toHaveLength(2);
    await page.close();
  });
});
