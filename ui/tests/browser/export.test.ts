// The export sheet on the preview in Chromium: the mock's two sticks, sticks given by the "sticks"
// URL parameter for the states the mock never shows, an export followed to its end, both themes.
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Page } from "playwright-core";
import type { Stick } from "../../src/bridge/records";
import { launch, open_page, pause_ahead, screenshot_both, type Browser } from "../support/chromium";

let browser: Browser;
const url = inject("previewUrl");

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const stick = (fields: Partial<Stick>): Stick => ({
  name: "USB",
  path: "/Volumes/USB",
  format: "MS-DOS (FAT32)",
  fat32: true,
  size: 15_931_539_456,
  free: 15_200_000_000,
  holds: "empty",
  last: null,
  ...fields,
});

async function sheet(sticks?: Stick[]): Promise<Page> {
  const query = sticks === undefined ? "" : `?sticks=${encodeURIComponent(JSON.stringify(sticks))}`;
  const page = await open_page(browser.context, url + query);
  page.setDefaultTimeout(15_000);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.locator('.sb-row.crate[data-crate="1"]').waitFor();
  await page.getByRole("button", { name: "Export to USB" }).click();
  await page.getByRole("dialog", { name: "Export to USB" }).waitFor();
  return page;
}

const dialog = (page: Page) => page.getByRole("dialog", { name: "Export to USB" });
const stick_row = (page: Page, name: string) =>
  page.locator(".ex-stick", { has: page.locator(".ex-name", { hasText: new RegExp(`^${name}$`) }) });

describe("the export sheet", () => {
  it("picks among the mock's sticks", { timeout: 120_000 }, async () => {
    const page = await sheet();
    await expect.poll(() => page.locator(".ex-stick").count()).toBe(2);
    const box = await dialog(page).boundingBox();
    expect(box?.width).toBe(860);
    expect(box!.height).toBeLessThanOrEqual(900 - 64);
    await screenshot_both(page, "export-pick");

    await stick_row(page, "CLUB SSD").click();
    await dialog(page).getByText("The XDJ-700 needs FAT32.", { exact: false }).waitFor();
    expect(await page.getByRole("button", { name: "Set aside and write" }).isDisabled()).toBe(true);
    await screenshot_both(page, "export-rekordbox");

    await stick_row(page, "TAVIK").click();
    await dialog(page).getByText("No longer on the stick after this: ", { exact: false }).waitFor();
    await screenshot_both(page, "export-ours");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count()).toBe(0);
    await page.close();
  });

  it("warns of an exFAT stick", { timeout: 60_000 }, async () => {
    const page = await sheet([stick({ name: "CARD", format: "ExFAT", fat32: false })]);
    await dialog(page).getByText("The XDJ-700 needs FAT32.", { exact: false }).waitFor();
    expect(await page.getByRole("button", { name: "Write", exact: true }).isDisabled()).toBe(true);
    await screenshot_both(page, "export-exfat");
    await page.close();
  });

  it("writes, shows the summary and ejects", { timeout: 120_000 }, async () => {
    const page = await sheet([stick({})]);
    // The page's clock stops halfway through the mock's export, so both themes show it writing.
    await pause_ahead(page, 200);
    await page.getByRole("button", { name: "Write", exact: true }).click();
    await page.clock.runFor(600);
    await dialog(page).getByText(/^Writing \d+ \/ 15$/).waitFor();
    await screenshot_both(page, "export-writing");
    await page.clock.resume();
    await page.getByRole("button", { name: "1 left out" }).click();
    await dialog(page).getByText("not an MP3 the players can read", { exact: false }).waitFor();
    await screenshot_both(page, "export-done");
    await page.getByRole("button", { name: "Eject" }).click();
    await dialog(page).getByText("Ejected. Safe to unplug.").waitFor();
    await screenshot_both(page, "export-ejected");
    await page.close();
  });
});
