// The track list and the filter bar on the preview's mock library, in Chromium: the search
// syntax, the chips, the rows' controls and menu, the pill, the views' empty texts, and the
// windowed rows of a 50,000-track library.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launch, screenshot_both, type Browser } from "../support/chromium";

let browser: Browser;
const url = inject("previewUrl");

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

// Opens the preview with the given stored preferences (and library size), the list drawn, and
// every page error collected.
async function open(prefs: Record<string, unknown> = {}, query = ""): Promise<{ page: Page; errors: string[] }> {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(10_000);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.addInitScript((p) => localStorage.setItem("lumbra.prefs", JSON.stringify(p)), prefs);
  // A large library takes a while to generate and hand over on a busy machine.
  const loading = { timeout: 90_000 };
  await page.goto(`${url}${query}`, loading);
  await page.waitForSelector('body[data-loaded="true"]', loading);
  await page.waitForSelector(".trk-row", loading);
  return { page, errors };
}

const side = (page: Page, name: string) => page.locator(".shell-side").getByText(name, { exact: true }).first().click();
const row = (page: Page, id: number) => page.locator(`#row-${id}`);
const rendered_rows = (page: Page) => page.locator(".trk-row").count();
const search = (page: Page) => page.getByLabel("Search title, artist, style, notes");

describe("the filter bar", { timeout: 90_000 }, () => {
  it("lifts a typed range into its chip, focuses on '/', empties on Escape, and takes any text as plain text", async () => {
    const { page, errors } = await open();
    await page.locator(".trk-row").first().click();
    await page.keyboard.press("/");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe(
      "Search title, artist, style, notes",
    );
    await page.keyboard.type("deep 124-128 ");
    expect(await search(page).inputValue()).toBe("deep ");
    expect(await page.getByLabel("BPM range").inputValue()).toBe("124-128");
    await screenshot_both(page, "list-chips");
    await page.keyboard.press("Escape");
    expect(await search(page).inputValue()).toBe("");
    for (const text of ["(", "[", "\\", "*", "x".repeat(10_000)]) {
      await search(page).fill(text);
      await page.keyboard.press("Enter");
    }
    expect(await page.locator(".trk-empty").textContent()).toBe("Nothing here yet.");
    await page.getByLabel("Clear filters").click();
    expect(await rendered_rows(page)).toBe(14);
    await page.getByLabel("BPM range").waitFor({ state: "detached" });
    await page.locator(".fb-search").fill("abc");
    expect(errors).toEqual([]);
    await page.close();
  });

  it("adds chips from '+ FILTER', opens each picker, and drops a chip closed empty", async () => {
    const { page } = await open();
    for (const [choice, label] of [
      ["Key", "KEY"],
      ["Style", "STYLE"],
      ["Tag", "TAG"],
      ["Rating", "RATING"],
    ] as const) {
      await page.getByLabel("Add a filter").click();
      await page.getByRole("option", { name: choice, exact: true }).click();
      await page.getByRole("listbox", { name: label }).waitFor();
      await screenshot_both(page, `list-chip-${label.toLowerCase()}`);
      await page.keyboard.press("Escape");
      await page.getByRole("listbox", { name: label }).waitFor({ state: "detached" });
    }
    expect(await page.locator(".fb-chip").count()).toBe(0);
    await page.getByLabel("Add a filter").click();
    await page.getByRole("option", { name: "BPM", exact: true }).click();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("BPM range");
    await page.keyboard.type("abc");
    await page.keyboard.press("Enter");
    expect(await rendered_rows(page)).toBe(14);
    await page.getByLabel("BPM range").fill("");
    await page.getByLabel("BPM range").press("Escape");
    expect(await page.locator(".fb-chip").count()).toBe(0);
    await page.getByLabel("Add a filter").click();
    await page.getByRole("option", { name: "Rating", exact: true }).click();
    await page.getByRole("option", { name: "●●●●", exact: true }).click();
    expect(await page.getByLabel("Remove rating filter").count()).toBe(1);
    expect(await page.locator(".trk-row").count()).toBe(4);
    await page.close();
  });

  it("hides a column with the Columns picker and stores it", async () => {
    const { page } = await open();
    await page.getByLabel("Columns").click();
    await screenshot_both(page, "list-columns");
    await page.getByRole("option", { name: "Artist" }).click();
    await page.keyboard.press("Escape");
    expect(await page.locator(".trk-head").textContent()).not.toContain("ARTIST");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("lumbra.prefs") ?? "{}"));
    expect(stored.hiddenCols).toEqual(["artist"]);
    await page.close();
  });

  it("keeps only rows that mix with the anchor, and the anchor, with 'Mixes with'", async () => {
    const { page } = await open({}, "?tracks=400");
    await row(page, 20).click();
    const anchor = Number(await row(page, 20).locator(".trk-bpm").textContent());
    await page.getByRole("button", { name: /^Mixes with / }).click();
    const bpms = await page.locator(".trk-row .trk-bpm").allTextContents();
    expect(bpms.length).toBeGreaterThan(1);
    expect(bpms.length).toBeLessThan(40);
    expect(await row(page, 20).count()).toBe(1);
    for (const text of bpms) {
      const b = Number(text);
      const pitch = Math.min(...[1, 2, 0.5].map((r) => Math.abs((b * r) / anchor - 1)));
      expect(pitch).toBeLessThanOrEqual(0.041);
    }
    await page.close();
  });
});

describe("the rows", { timeout: 90_000 }, () => {
  it("set and clear a rating with the dots", async () => {
    const { page } = await open();
    await row(page, 3).hover();
    await row(page, 3).getByLabel("Rate 3").click();
    await row(page, 3).getByLabel("Rated 3: clear").waitFor();
    await row(page, 3).getByLabel("Rated 3: clear").click();
    await row(page, 3).getByLabel("Rate 3").waitFor();
    await page.close();
  });

  it("add to and remove from the A-target with the bag", async () => {
    const { page } = await open({ target: 1 });
    const bag = () => row(page, 5).locator(".trk-bagkey");
    expect(await bag().getAttribute("aria-label")).toBe("Remove from Friday");
    await bag().click();
    await page.waitForFunction(() => document.querySelector("#row-5 .trk-bagkey")?.getAttribute("aria-label") === "Add to Friday");
    expect(await bag().getAttribute("title")).toBe("A");
    await bag().click();
    await page.waitForFunction(() => document.querySelector("#row-5 .trk-bagkey")?.getAttribute("aria-label") === "Remove from Friday");
    await side(page, "Friday");
    expect(await page.locator(".trk-bagkey").count()).toBe(0);
    await page.close();
  });

  it("offer their menu, which flags, clears and toggles crates", async () => {
    const { page } = await open();
    await row(page, 2).click({ button: "right" });
    const menu = page.getByRole("menu");
    await menu.waitFor();
    const text = await menu.innerText();
    for (const part of ["IN CRATES", "Friday", "FLAG AS", "wrong key", "remove"]) expect(text).toContain(part);
    await screenshot_both(page, "list-menu");
    await menu.getByText("duplicate", { exact: true }).click();
    await row(page, 2).locator('[title="Flagged: duplicate"]').waitFor();
    await row(page, 2).click({ button: "right" });
    await page.getByRole("menu").getByText("Clear flag").click();
    await row(page, 2).locator('[title="Flagged: duplicate"]').waitFor({ state: "detached" });
    await page.close();
  });

  it("carry their track id as a copy drag", async () => {
    const { page } = await open();
    await page.evaluate(() => {
      document.addEventListener("dragstart", (e) => {
        const dt = e.dataTransfer!;
        document.body.dataset.dragged = `${dt.getData("application/x-lumbra-track")} ${dt.effectAllowed}`;
      });
    });
    const box = (await row(page, 4).boundingBox())!;
    await page.mouse.move(box.x + 100, box.y + 19);
    await page.mouse.down();
    await page.mouse.move(box.x + 100, box.y + 120, { steps: 5 });
    await page.mouse.up();
    expect(await page.evaluate(() => document.body.dataset.dragged)).toBe("4 copy");
    await page.close();
  });

  it("show each view's empty text and a crate's sections, one at 0 tracks under a filter", async () => {
    const { page } = await open();
    await side(page, "Inbox");
    await page.locator(".trk-empty").waitFor();
    expect(await page.locator(".trk-empty").textContent()).toBe("All caught up.");
    await screenshot_both(page, "list-inbox-empty");
    await side(page, "Friday");
    await page.locator(".trk-heading").first().waitFor();
    await page.getByLabel("Add a filter").click();
    await page.getByRole("option", { name: "BPM", exact: true }).click();
    await page.keyboard.type("120-125");
    await page.keyboard.press("Enter");
    const headings = await page.locator(".trk-heading").allInnerTexts();
    expect(headings.map((h) => h.replace(/\s+/g, " "))).toEqual([
      expect.stringMatching(/^HOUSE .* \d tracks?$/),
      "BRIDGE 0 tracks",
      "PEAK 130 0 tracks",
    ]);
    await screenshot_both(page, "list-crate-sections");
    await page.close();
  });
});

describe("a 50,000-track library", { timeout: 240_000 }, () => {
  it("keeps about 60 rows drawn, moves past the last drawn row with j, keeps a dragged row, brings back the playing row and sorts the slowest first", async () => {
    const { page } = await open({}, "?tracks=50000");
    const scroll = (y: number) =>
      page.evaluate((top) => {
        const s = document.querySelector(".trk-scroll")!;
        s.scrollTop = top;
        return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }, y);

    // The last row wholly in view; the overscan below it is drawn but out of sight.
    const last_index = await page.evaluate(() => {
      const bottom = document.querySelector(".trk-scroll")!.getBoundingClientRect().bottom;
      const seen = [...document.querySelectorAll<HTMLElement>(".trk-row")].filter((r) => r.getBoundingClientRect().bottom <= bottom);
      return Number(seen[seen.length - 1]!.dataset.index);
    });
    await page.locator(`.trk-row[data-index="${last_index}"]`).click();
    await page.keyboard.press("j");
    const next = page.locator(`.trk-row[data-index="${last_index + 1}"]`);
    await next.waitFor();
    expect(await next.getAttribute("aria-selected")).toBe("true");
    const shown = await page.evaluate((i) => {
      const r = document.querySelector(`.trk-row[data-index="${i}"]`)!.getBoundingClientRect();
      const s = document.querySelector(".trk-scroll")!.getBoundingClientRect();
      return r.top >= s.top && r.bottom <= s.bottom;
    }, last_index + 1);
    expect(shown).toBe(true);

    for (const y of [0, 500_000, 1_000_000, 1_899_000, 10_000_000]) {
      await scroll(y);
      expect(await rendered_rows(page)).toBeLessThanOrEqual(60);
    }

    // A page further down, every row element is one that was there before, showing another track.
    await scroll(500_000);
    const handed_on = await page.evaluate(async () => {
      const s = document.querySelector(".trk-scroll")!;
      const rows = () => [...document.querySelectorAll<HTMLElement>(".trk-row")];
      const order = rows();
      const before = new Map(order.map((r) => [r, r.dataset.track]));
      s.scrollTop += s.clientHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const after = rows();
      return {
        rows: after.length,
        kept: after.filter((r) => before.has(r)).length,
        changed: after.filter((r) => before.has(r) && before.get(r) !== r.dataset.track).length,
        // Elements moved among their siblings: each is styled and laid out again whole.
        moved: after.filter((r, k) => order[k] !== r).length,
        misplaced: after.filter((r) => r.getAttribute("aria-rowindex") !== String(Number(r.dataset.index) + 1)).length,
      };
    });
    expect(handed_on.kept).toBe(handed_on.rows);
    expect(handed_on.changed).toBeGreaterThan(handed_on.rows / 4);
    expect(handed_on.moved).toBe(0);
    expect(handed_on.misplaced).toBe(0);

    const id = Number(await page.locator(".trk-row").nth(12).getAttribute("data-track"));
    await page.evaluate((t) => {
      const dt = new DataTransfer();
      document.querySelector(`#row-${t}`)!.dispatchEvent(new DragEvent("dragstart", { dataTransfer: dt, bubbles: true }));
    }, id);
    await scroll(0);
    expect(await row(page, id).count()).toBe(1);
    await row(page, id).dispatchEvent("dragend");
    await row(page, id).waitFor({ state: "detached" });

    await row(page, 1).dblclick();
    await scroll(1_200_000);
    const pill = page.locator(".trk-pill");
    await pill.waitFor();
    expect(await pill.innerText()).toContain("↑");
    await pill.click();
    await row(page, 1).waitFor();
    await pill.waitFor({ state: "detached" });

    // Playing marks the track played, and the page reads the whole library again meanwhile.
    const reading = { timeout: 60_000 };
    await page.locator(".trk-head").getByRole("button", { name: "BPM", exact: true }).click(reading);
    await page.getByRole("button", { name: "BPM, ascending" }).waitFor(reading);
    expect(await page.locator(".trk-row .trk-bpm").first().textContent()).toBe("118");
    await scroll(950_000);
    await screenshot_both(page, "list-50000-middle");
    await page.close();
  });
});
