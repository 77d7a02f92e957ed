// The record sheet, the record key and the output picker on the preview in Chromium: the mock's
// two inputs, a take counted with the page's clock held, the output list, the layout, both themes.
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launch, open_page, pause_ahead, screenshot_both, type Browser } from "../support/chromium";

let browser: Browser;
const url = inject("previewUrl");

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

async function library(): Promise<Page> {
  const page = await open_page(browser.context, url);
  page.setDefaultTimeout(15_000);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.waitForSelector('body[data-loaded="true"]');
  return page;
}

const dialog = (page: Page) => page.getByRole("dialog", { name: "Record" });

async function record_sheet(page: Page): Promise<Locator> {
  await page.getByRole("button", { name: "Record", exact: true }).click();
  await dialog(page).waitFor();
  return dialog(page);
}

const box = async (l: Locator) => {
  const b = await l.boundingBox();
  if (b === null) throw new Error("not shown");
  return b;
};

// Each box lies inside the sheet's content and none of them is cut short.
async function expect_inside(sheet: Locator, parts: Locator) {
  const s = await box(sheet);
  for (const part of await parts.all()) {
    const b = await box(part);
    expect(b.x).toBeGreaterThanOrEqual(s.x + 20);
    expect(b.x + b.width).toBeLessThanOrEqual(s.x + s.width - 20);
    expect(await part.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
  }
}

describe("the record sheet", () => {
  it("opens the 12-channel mixer with its six pairs", { timeout: 120_000 }, async () => {
    const page = await library();
    const sheet = await record_sheet(page);
    await sheet.getByRole("button", { name: "11–12" }).waitFor();
    expect((await box(sheet)).width).toBe(560);
    expect(await sheet.getByRole("button", { name: "Input" }).innerText()).toContain("XONE 96 USB 1");
    await expect_inside(sheet, sheet.locator(".rec-pair"));
    // The six keys in one row, evenly spaced.
    const tops = await sheet.locator(".rec-pair").evaluateAll((keys) => keys.map((k) => k.getBoundingClientRect().top));
    expect(new Set(tops).size).toBe(1);
    // L and R line up LED for LED.
    const rows = await sheet
      .locator(".rec-side .meter-leds")
      .evaluateAll((m) => m.map((r) => [r.getBoundingClientRect().left, r.getBoundingClientRect().right]));
    expect(rows[0]).toEqual(rows[1]);
    expect(await sheet.innerText()).toContain("44.1 kHz · 24-bit");
    await screenshot_both(page, "record-mixer");

    await sheet.getByRole("button", { name: "Input" }).click();
    await page.getByRole("option", { name: "XONE 96 USB 1 · 12 ch · 44.1 kHz" }).waitFor();
    await screenshot_both(page, "record-inputs");
    await page.getByRole("option", { name: "MacBook Pro Microphone · 1 ch · 48 kHz" }).click();
    await sheet.getByText("48 kHz · 24-bit").waitFor();
    expect(await sheet.locator(".rec-pair").count()).toBe(0);
    expect(await sheet.innerText()).not.toContain("CHANNELS");
    await screenshot_both(page, "record-mono");

    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count()).toBe(0);
    await page.close();
  });

  it("records a take counted on the key with the page's clock held", { timeout: 120_000 }, async () => {
    const page = await library();
    const sheet = await record_sheet(page);
    await sheet.getByRole("button", { name: "3–4" }).click();
    await pause_ahead(page, 500);
    await sheet.getByRole("button", { name: "Start recording" }).click();
    // The take starts when the back end's answer comes, in a task of its own: the clock runs on
    // from there.
    const key = page.getByRole("button", { name: "Recording", exact: true });
    await key.waitFor();
    await page.clock.runFor(7000);
    await expect.poll(() => key.innerText()).toBe("0:00:07");
    expect(await sheet.locator(".rec-time").innerText()).toBe("0:00:07");
    expect(await sheet.locator(".rec-file").innerText()).toMatch(/^SET 2026-06-28 21\.\d\d\.WAV$/);
    expect(await sheet.getByRole("button", { name: "Input" }).isDisabled()).toBe(true);
    expect(await key.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    await expect_inside(sheet, sheet.locator(".rec-screen"));
    await screenshot_both(page, "record-recording");
    // Closed during the take: the take goes on, the key counting it in the strip.
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count()).toBe(0);
    expect(await key.innerText()).toBe("0:00:07");
    await screenshot_both(page, "record-key-recording");

    await page.clock.resume();
    await key.click();
    await sheet.getByRole("button", { name: "Stop recording" }).click();
    await sheet.getByRole("button", { name: "SHOW IN FILES" }).waitFor();
    await screenshot_both(page, "record-stopped");
    await page.close();
  });
});

describe("the output picker", () => {
  it("lists the outputs with System default and shows the level", { timeout: 120_000 }, async () => {
    const page = await library();
    const picker = page.getByRole("button", { name: "Audio output" });
    await expect.poll(() => picker.innerText()).toContain("MacBook Pro Speakers");
    // The picker and the record key sit side by side in the strip.
    const [p, k] = [await box(picker), await box(page.getByRole("button", { name: "Record", exact: true }))];
    expect(p.x + p.width).toBeLessThan(k.x);
    expect(Math.abs(p.y + p.height / 2 - (k.y + k.height / 2))).toBeLessThan(1);
    // The selected track played (Enter) lights the meter; the selection comes with the library.
    await page.locator('.trk-row[aria-selected="true"]').first().waitFor();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".out-meter .mled:not(.off)").count()).toBeGreaterThan(0);
    await picker.click();
    await page.getByRole("option", { name: "External Headphones" }).waitFor();
    expect(await page.getByRole("option").allInnerTexts()).toEqual([
      "System default",
      "MacBook Pro Speakers",
      "XONE 96 USB 1",
      "External Headphones",
    ]);
    await pause_ahead(page, 200);
    await screenshot_both(page, "output-picker");
    await page.clock.resume();
    await page.getByRole("option", { name: "External Headphones" }).click();
    await expect.poll(() => picker.innerText()).toContain("External Headphones");
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("lumbra.prefs") ?? "{}").output)).toBe(
      "External Headphones",
    );
    await page.close();
  });
});
