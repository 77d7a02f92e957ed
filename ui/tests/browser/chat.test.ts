// The agent chat on the preview in Chromium, opened by the URL parameter "chat": the agent's
// Markdown rendered inert, nothing fetched from outside, the view's states in both themes, and no
// way into the chat without the parameter.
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

const NOW = new Date("2026-06-28T20:00:00Z");

interface Opened {
  page: Page;
  // Every address the page asked for that is not the preview's own.
  outside: string[];
}

async function chat(options: { paused?: boolean } = {}): Promise<Opened> {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(15_000);
  const outside: string[] = [];
  await page.route("**/*", (route) => {
    const address = route.request().url();
    if (address.startsWith(url)) return route.continue();
    outside.push(address);
    return route.abort();
  });
  await page.clock.install({ time: NOW });
  if (options.paused) await page.clock.pauseAt(NOW.getTime() + 1000);
  await page.goto(`${url}?chat`);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  return { page, outside };
}

const field = (page: Page) => page.getByPlaceholder("Paste a tracklist or a link, or ask anything");
const state = (page: Page) => page.evaluate(() => window.__TAVIK_TEST__!.chat_state());

async function say(page: Page, text: string) {
  await field(page).fill(text);
  await field(page).press("Enter");
}

async function answered(page: Page) {
  await page.waitForFunction(() => window.__TAVIK_TEST__!.chat_state().running === false);
}

describe("the agent's Markdown", () => {
  it("renders inert and fetches nothing", { timeout: 60_000 }, async () => {
    const { page, outside } = await chat();
    await field(page).waitFor();
    await page.evaluate(() => {
      (window as { hits?: string[] }).hits = [];
    });
    const hostile = [
      "# Report",
      "<script>window.hits.push('script')</script>",
      '<img src="x" onerror="window.hits.push(\'onerror\')">',
      "[click me](javascript:window.hits.push('link'))",
      "![tracker pixel](https://tracker.example/pixel.png)",
      "[relative](/index.html) and [site](https://example.org/page)",
      '<a href="https://evil.example">raw anchor</a> <iframe src="https://evil.example"></iframe>',
      "```",
      "<b>code</b>",
      "```",
    ].join("\n\n");
    await say(page, `/echo ${hostile}`);
    await answered(page);
    const md = page.locator(".chat-msg.assistant .md");
    await md.getByText("tracker pixel").waitFor();

    expect(await md.locator("script, img, iframe, object, embed, style").count()).toBe(0);
    expect(await md.locator("[onerror], [onclick], [onload]").count()).toBe(0);
    // The raw HTML shows as text.
    await md.getByText("<script>window.hits.push('script')</script>").waitFor();
    expect((await md.locator("pre code").textContent())?.trim()).toBe("<b>code</b>");
    // Only the absolute https link is a link, opened outside the window.
    const links = await md.locator("a").evaluateAll((as) =>
      as.map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target"), a.getAttribute("rel")]),
    );
    expect(links).toEqual([["site", "https://example.org/page", "_blank", "noopener noreferrer"]]);
    // Clicking the dead links does nothing.
    await md.getByText("click me").click();
    await md.getByText("relative").click();
    await page.waitForTimeout(200);
    expect(page.url()).toBe(`${url}?chat`);
    expect(await page.evaluate(() => (window as { hits?: string[] }).hits)).toEqual([]);
    expect(outside).toEqual([]);
    await page.close();
  });
});

describe("the chat view", () => {
  it("shows the agent starting", { timeout: 60_000 }, async () => {
    // With the page's clock stopped, the scripted agent never reads its first line.
    const { page } = await chat({ paused: true });
    await page.getByText("STARTING CLAUDE…").waitFor();
    expect(await page.locator(".shell-line").textContent()).toBe("CLAUDE · ~/Music/vux-crates");
    await screenshot_both(page, "chat-starting");
    await page.clock.resume();
    await field(page).waitFor();
    expect(await page.getByText("STARTING CLAUDE…").count()).toBe(0);
    await page.close();
  });

  it("asks before a tool, then stops", { timeout: 120_000 }, async () => {
    const { page } = await chat();
    await field(page).waitFor();
    expect(await field(page).evaluate((el) => el === document.activeElement)).toBe(true);
    for (const label of ["MODE", "MODEL", "EFFORT"]) {
      await page.getByRole("button", { name: label, exact: true }).waitFor();
    }
    await say(page, "Here is my tracklist:\n1. Opener\n2. Peak\nWhich of these do I have?");
    // Running: the send key became the stop key, the header's keys wait.
    await page.getByRole("button", { name: "Stop" }).waitFor();
    expect(await page.getByRole("button", { name: "NEW CHAT" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "FAST" }).isDisabled()).toBe(true);

    const card = page.locator(".chat-tool");
    await card.getByRole("button", { name: "Allow", exact: true }).waitFor();
    expect(await card.locator(".chat-tool-keys .key").allTextContents()).toEqual(["Allow", "Always allow", "Reject"]);
    expect(await card.getAttribute("data-status")).toBe("pending");
    await screenshot_both(page, "chat-asking");

    await card.getByRole("button", { name: "Allow", exact: true }).click();
    await answered(page);
    expect(await card.getAttribute("data-status")).toBe("completed");
    expect(await card.locator(".chat-tool-keys").count()).toBe(0);
    await card.locator(".chat-tool-line").click();
    expect(await card.locator("pre.chat-tool-output").textContent()).toBe(
      "sets/\nRecordings/\ninbox/\nnotes/tracklist.md\n1. Opener\n2. Peak",
    );
    await page.getByRole("button", { name: "Send" }).waitFor();
    await screenshot_both(page, "chat-answered");

    await say(page, "/exit");
    await page.getByText("CLAUDE STOPPED").waitFor();
    await page.getByRole("button", { name: "Restart" }).waitFor();
    await screenshot_both(page, "chat-stopped");

    await page.getByRole("button", { name: "Restart" }).click();
    await field(page).waitFor();
    const s = await state(page);
    expect(s.status).toBe("ready");
    // The session came back from the agent that keeps it.
    expect(s.messages[0]?.parts[0]).toEqual({
      type: "text",
      text: "Here is my tracklist:\n1. Opener\n2. Peak\nWhich of these do I have?",
    });
    await page.close();
  });

  it("shows a rejection and keeps the options the user set", { timeout: 60_000 }, async () => {
    const { page } = await chat();
    await field(page).waitFor();
    await page.getByRole("button", { name: "EFFORT", exact: true }).click();
    await page.getByRole("option", { name: "High" }).click();
    await page.getByRole("button", { name: "FAST" }).click();
    await expect.poll(() => page.getByRole("button", { name: "FAST" }).getAttribute("aria-pressed")).toBe("true");
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("lumbra.claude.settings") ?? "null"))).toEqual({
      effort: "high",
      fast: "on",
    });
    await say(page, "look");
    await page.locator(".chat-tool").getByRole("button", { name: "Reject" }).click();
    await page.locator(".chat-tool").getByText("Rejected").waitFor();
    await answered(page);
    expect(await page.locator(".chat-tool").getAttribute("data-status")).toBe("failed");
    await page.close();
  });
});

describe("a long conversation", () => {
  it("draws earlier messages as the reader scrolls up, keeping the view in place", { timeout: 120_000 }, async () => {
    const { page } = await chat();
    await field(page).waitFor();
    // Tall enough that what is drawn at first reaches far above the view.
    const filler = "\n\nA line of the answer.".repeat(4);
    for (let i = 0; i < 15; i++) {
      await say(page, `/echo Reply **${i}**${filler}`);
      await answered(page);
    }
    // Away and back: the view opens again on the whole conversation.
    await page.locator(".shell-side").getByText("All tracks").click();
    await page.locator("section.chat").waitFor({ state: "detached" });
    await page.evaluate(() => window.__TAVIK_TEST__!.open_chat());
    const messages = page.locator(".chat-msg");
    await expect.poll(() => messages.count()).toBe(24);
    expect(await messages.last().textContent()).toMatch(/^Reply 14\nA line/);
    // Nothing earlier is drawn while the reader stays at the end.
    await page.waitForTimeout(300);
    expect(await messages.count()).toBe(24);

    const at = await page.evaluate(() => {
      const thread = document.querySelector(".chat-thread")!;
      thread.scrollTop = 0;
      const first = document.querySelector<HTMLElement>(".chat-msg")!;
      return { id: first.dataset.id, top: first.getBoundingClientRect().top };
    });
    await expect.poll(() => messages.count()).toBe(30);
    expect(await messages.first().textContent()).toBe(`/echo Reply **0**${filler}`);
    expect(await messages.nth(1).locator("strong").textContent()).toBe("0");
    const after = await page.evaluate((id) => document.querySelector(`.chat-msg[data-id="${id}"]`)!.getBoundingClientRect().top, at.id!);
    expect(Math.abs(after - at.top)).toBeLessThan(2);
    await page.close();
  });
});

describe("without the parameter", () => {
  it("offers no way into the chat", { timeout: 60_000 }, async () => {
    const page = await open_page(browser.context, url, NOW);
    await page.locator(".sb-row.crate").first().waitFor();
    expect(await page.evaluate(() => window.__TAVIK_TEST__)).toBeUndefined();
    expect(await page.locator(".shell-side").getByText(/chat|claude/i).count()).toBe(0);
    expect(await page.locator("section.chat").count()).toBe(0);
    await page.close();
  });
});
