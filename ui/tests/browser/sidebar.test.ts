// The sidebar, the crate picker and the inspector on the preview's mock library in Chromium. The
// folders and crates the mock lacks are made through the page's own keys and menus.
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Page } from "playwright-core";
import { launch, open_page, screenshot_both, type Browser } from "../support/chromium";

let browser: Browser;
const url = inject("previewUrl");

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const TRACK = "application/x-lumbra-track";

// A fresh page: no stored preferences, the mock's library as it starts.
async function fresh(): Promise<Page> {
  const page = await open_page(browser.context, url);
  page.setDefaultTimeout(5000);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.locator(".sidebar").waitFor();
  await page.locator('.sb-row.crate[data-crate="1"]').waitFor();
  return page;
}

const crate = (page: Page, name: string) =>
  page.locator(".sb-row.crate", { has: page.locator(".sb-name", { hasText: new RegExp(`^${name}$`) }) });
// The crates' own: the recordings have folders, an archive and a "New folder" key of their own.
const crates = (page: Page) => page.locator('section[aria-label="Crates"]');
const folder = (page: Page, name: string) =>
  crates(page).locator(".sb-row.folder", { has: page.locator(".sb-name", { hasText: new RegExp(`^${name}$`) }) });
const targets = (page: Page) =>
  page.locator('.sidebar [aria-pressed="true"][aria-label="A adds here"]').evaluateAll((keys) =>
    keys.map((k) => k.closest(".sb-row")?.querySelector(".sb-name")?.textContent),
  );

async function new_crate(page: Page, name: string) {
  await page.keyboard.press("Control+KeyN");
  const field = page.getByPlaceholder("New crate");
  await field.waitFor();
  await field.fill(name);
  await field.press("Enter");
  await crate(page, name).waitFor();
}

async function new_folder(page: Page, name: string) {
  await crates(page).getByRole("button", { name: "New folder" }).click();
  const field = page.getByPlaceholder("New folder");
  await field.fill(name);
  await field.press("Enter");
  await folder(page, name).waitFor();
}

async function menu(page: Page, row: ReturnType<typeof crate>, item: string) {
  await row.click({ button: "right" });
  await page.getByRole("menuitem", { name: item, exact: true }).click();
}

// A drop of the page's own track type (or any other) on an element, as the list's rows start it.
async function drop(page: Page, selector: string, type: string, text: string) {
  await page.evaluate(
    ([sel, t, value]) => {
      const target = document.querySelector(sel!)!;
      const data = new DataTransfer();
      data.setData(t!, value!);
      for (const kind of ["dragenter", "dragover", "drop"]) {
        target.dispatchEvent(new DragEvent(kind, { dataTransfer: data, bubbles: true, cancelable: true }));
      }
    },
    [selector, type, text],
  );
}

describe("crates and the A-target", () => {
  it("follows the first crate opened, a new crate, and is gone with an archived crate", async () => {
    const page = await fresh();
    expect(await targets(page)).toEqual([]);
    await crate(page, "Friday").locator(".sb-entry").click();
    expect(await targets(page)).toEqual(["Friday"]);
    await expect.poll(() => page.locator("h1").first().innerText()).toContain("Friday · 2026-06-28");

    await new_crate(page, "Tuesday");
    expect(await targets(page)).toEqual(["Tuesday"]);
    await expect.poll(() => page.locator(".sb-row.crate.open .sb-name").innerText()).toBe("Tuesday");

    await crate(page, "Friday").locator(".sb-entry").click();
    expect(await targets(page)).toEqual(["Tuesday"]);

    await menu(page, crate(page, "Tuesday"), "Archive");
    await crates(page).locator(".archived-toggle").waitFor();
    expect(await targets(page)).toEqual([]);
    await page.locator("#row-3").click();
    await page.keyboard.press("KeyA");
    await page.getByRole("dialog", { name: "Add to crate" }).waitFor();
    await page.close();
  });

  it("adds a dropped track row and makes its crate the A-target; other drops do nothing", async () => {
    const page = await fresh();
    await new_crate(page, "Digging");
    await crate(page, "Friday").hover();
    await crate(page, "Friday").locator(".sb-target").click();
    expect(await targets(page)).toEqual(["Friday"]);
    const digging = await crate(page, "Digging").getAttribute("data-crate");
    const sel = `.sb-row.crate[data-crate="${digging}"]`;
    for (const [type, text] of [["Files", "x"], ["text/plain", "4"], [TRACK, "4.0"], [TRACK, "999"]]) {
      await drop(page, sel, type!, text!);
    }
    await page.waitForTimeout(200);
    expect(await crate(page, "Digging").locator(".sb-count").innerText()).toBe("0");
    await drop(page, sel, TRACK, "4");
    await expect.poll(() => crate(page, "Digging").locator(".sb-count").innerText()).toBe("1");
    expect(await targets(page)).toEqual(["Digging"]);
    await page.close();
  });

  it("keeps a closed folder closed after a reload and opens it for a crate dropped there", async () => {
    const page = await fresh();
    await new_folder(page, "Gigs");
    await folder(page, "Gigs").locator(".sb-entry").click();
    expect(await folder(page, "Gigs").locator(".sb-entry").getAttribute("aria-expanded")).toBe("false");
    // The mock's library starts afresh with the page; the folder made again gets the same id.
    await page.reload();
    await new_folder(page, "Gigs");
    expect(await folder(page, "Gigs").locator(".sb-entry").getAttribute("aria-expanded")).toBe("false");

    await crate(page, "Friday").dragTo(folder(page, "Gigs"));
    await expect.poll(() => folder(page, "Gigs").locator(".sb-entry").getAttribute("aria-expanded")).toBe("true");
    await expect.poll(() => page.locator(".sb-folder .sb-row.crate.nested .sb-name").allInnerTexts()).toEqual(["Friday"]);
    await expect.poll(() => folder(page, "Gigs").locator(".sb-count").innerText()).toBe("1");

    await crate(page, "Friday").dragTo(page.locator(".sb-head", { hasText: "CRATES" }));
    await expect.poll(() => page.locator(".sb-row.crate.nested").count()).toBe(0);
    await page.close();
  });

  it("renames a crate and a folder in place by double-click; an empty name keeps the old one", async () => {
    const page = await fresh();
    await crate(page, "Friday").locator(".sb-entry").dblclick();
    const field = page.getByPlaceholder("Rename crate");
    expect(await field.inputValue()).toBe("Friday · 2026-06-28");
    await field.fill("Saturday · 2026-06-29");
    await field.press("Enter");
    await crate(page, "Saturday").waitFor();
    await expect.poll(() => page.locator("h1").first().innerText()).toContain("Saturday · 2026-06-29");
    await new_folder(page, "Gigs");
    await folder(page, "Gigs").locator(".sb-entry").dblclick();
    const name = page.getByPlaceholder("Rename folder");
    await name.fill("  ");
    await name.press("Enter");
    await folder(page, "Gigs").waitFor();
    await folder(page, "Gigs").locator(".sb-entry").dblclick();
    await page.getByPlaceholder("Rename folder").fill("Residency");
    await page.getByPlaceholder("Rename folder").press("Enter");
    await folder(page, "Residency").waitFor();
    await page.close();
  });

  it("deletes a crate on the second click and returns its open view to all tracks", async () => {
    const page = await fresh();
    await crate(page, "Friday").locator(".sb-entry").click();
    await crate(page, "Friday").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Delete crate" }).click();
    expect(await crate(page, "Friday").count()).toBe(1);
    await page.getByRole("menuitem", { name: "Click again to delete" }).click();
    await page.getByText("No crates yet").waitFor();
    await expect.poll(() => page.locator(".sb-row.open .sb-name").innerText()).toBe("All tracks");
    await page.close();
  });
});

describe("the crate picker", () => {
  it("matches words on names and folders, wraps the active row and offers new names only", async () => {
    const page = await fresh();
    await new_folder(page, "Club nights");
    await new_crate(page, "Warm-up");
    await menu(page, crate(page, "Warm-up"), "Club nights");
    await page.getByRole("button", { name: /^All tracks/ }).click();
    await page.locator("#row-2").click();
    await page.keyboard.press("Shift+KeyA");
    const picker = page.getByRole("dialog", { name: "Add to crate" });
    const field = picker.getByPlaceholder("Add to crate…");
    await expect.poll(() => field.evaluate((f) => f === document.activeElement)).toBe(true);
    const rows = () => picker.locator(".cp-row").allInnerTexts();
    // The A-target (the new crate) first, the folder's name before its crates.
    expect((await rows()).map((r) => r.trim())).toEqual(["Club nights / Warm-up", "Friday"]);

    await field.fill("WARM-UP");
    expect((await rows()).map((r) => r.trim())).toEqual(["Club nights / Warm-up"]);
    await field.fill("club");
    expect((await rows()).map((r) => r.trim())).toEqual(["Club nights / Warm-up", "New crate “club”"]);

    await field.fill("");
    expect(await picker.locator(".cp-row.active").innerText()).toContain("Warm-up");
    await field.press("ArrowUp");
    expect(await picker.locator(".cp-row.active").innerText()).toContain("Friday");
    await field.press("ArrowDown");
    expect(await picker.locator(".cp-row.active").innerText()).toContain("Warm-up");

    await screenshot_both(page, "crate-picker");
    await field.fill("Late finds");
    await field.press("Enter");
    await crate(page, "Late finds").waitFor();
    expect(await crate(page, "Late finds").locator(".sb-count").innerText()).toBe("1");
    expect(await picker.count()).toBe(0);
    await page.close();
  });
});

describe("the inspector", () => {
  it("sets the rating where a drag of the fader is let go, and clears it at the left end", async () => {
    const page = await fresh();
    await page.locator("#row-3").click();
    const fader = page.getByRole("slider", { name: "Rating" });
    const slot = (await page.locator(".ins-slot").boundingBox())!;
    const y = slot.y + slot.height / 2;
    await page.mouse.move(slot.x + slot.width * 0.1, y);
    await page.mouse.down();
    await page.mouse.move(slot.x + slot.width * 0.62, y, { steps: 4 });
    expect(await fader.getAttribute("aria-valuetext")).toBe("3 of 5");
    await page.mouse.up();
    await expect.poll(() => page.locator(".ins-readout").innerText()).toBe("3/5");
    await page.mouse.move(slot.x + slot.width * 0.8, y);
    await page.mouse.down();
    await page.mouse.move(slot.x - 40, y, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => fader.getAttribute("aria-valuetext")).toBe("Unrated");
    // Keys on the fader stay there: a digit sets the rating and does not press cue 1 (which
    // would load the track and play it from there).
    await fader.press("Digit1");
    await expect.poll(() => fader.getAttribute("aria-valuetext")).toBe("1 of 5");
    await page.waitForTimeout(300);
    expect(await page.locator(".ins-deck .metal").getAttribute("class")).toContain("idle");
    await page.close();
  });
});

describe("screenshots", () => {
  it("the sidebar with folders, one closed, and the archived crates open", async () => {
    const page = await fresh();
    await new_folder(page, "Club nights");
    await new_folder(page, "Radio");
    await new_crate(page, "Warm-up");
    await menu(page, crate(page, "Warm-up"), "Club nights");
    await new_crate(page, "Peak time");
    await menu(page, crate(page, "Peak time"), "Club nights");
    await new_crate(page, "Guest mix");
    await menu(page, crate(page, "Guest mix"), "Radio");
    await folder(page, "Radio").locator(".sb-entry").click();
    await new_crate(page, "Old promos");
    await menu(page, crate(page, "Old promos"), "Archive");
    await crates(page).locator(".archived-toggle .sb-entry").click();
    await crate(page, "Friday").locator(".sb-entry").click();
    await screenshot_both(page, "sidebar");
    await page.close();
  });

  it("the inspector of an analysed, an unanalysed, a flagged and a key-unclear track, and a cue menu", async () => {
    const page = await fresh();
    for (const [id, name] of [[1, "analysed"], [13, "unanalysed"], [7, "flagged"]] as const) {
      await page.locator(`#row-${id}`).click();
      await page.locator(".inspector .ins-screen").waitFor();
      await screenshot_both(page, `inspector-${name}`);
    }
    expect(await page.locator(".ins-flag").innerText()).toBe("FLAGGED · WRONG BPM");
    // The first track whose key falls below the library's floor.
    const unclear = await page.evaluate(async () => {
      // Each click is followed by the row selected and the inspector showing its title, however
      // long a busy machine takes to render them.
      const shown = (row: HTMLElement) =>
        new Promise<void>((resolve, reject) => {
          const title = row.querySelector(".trk-title .trk-text")?.textContent?.toUpperCase();
          const until = Date.now() + 20_000;
          const look = () => {
            const inspected = document.querySelector(".ins-title")?.textContent === title;
            if (row.getAttribute("aria-selected") === "true" && inspected) resolve();
            else if (Date.now() > until) reject(new Error(`the inspector never showed ${row.id}`));
            else requestAnimationFrame(look);
          };
          look();
        });
      for (const row of document.querySelectorAll<HTMLElement>("[id^=row-]")) {
        row.click();
        await shown(row);
        if (document.querySelector(".ins-unclear") !== null) return row.id;
      }
      return null;
    });
    expect(unclear).not.toBeNull();
    expect(await page.locator(".ins-key").getAttribute("title")).toBe("Key unclear: treated as unknown when matching");
    await screenshot_both(page, "inspector-key-unclear");
    await page.locator("#row-1").click();
    await page.getByRole("button", { name: "Jump to cue 1" }).click({ button: "right" });
    await page.getByText("CUE 1", { exact: true }).waitFor();
    await screenshot_both(page, "inspector-cue-menu");
    await page.close();
  });
});
