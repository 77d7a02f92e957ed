import { describe, expect, it } from "vitest";
import { gallery_settings_open, gallery_wanted } from "../../../src/gallery/wanted";

// Without the shell's bridge (the preview) the URL decides; no control of the page links here.
describe("the gallery in the preview", () => {
  it.each([
    ["", false, false],
    ["?tracks=50", false, false],
    ["?gallery", true, false],
    ["?gallery=1", true, false],
    ["?gallery=settings", true, true],
    ["?tracks=50&gallery=settings", true, true],
  ])("%s shows the gallery %s, the settings %s", (search, wanted, settings) => {
    expect(gallery_wanted(search)).toBe(wanted);
    expect(gallery_settings_open(search)).toBe(settings);
  });
});
