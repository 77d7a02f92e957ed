import { afterEach, describe, expect, it } from "vitest";
import {
  clock,
  count,
  cue_time,
  day,
  export_size,
  fold,
  grouped,
  home_path,
  length,
  rating,
  set_home,
  set_time,
  take_size,
  take_time,
} from "../../../src/format";

describe("text forms", () => {
  it.each([
    ["clock", clock(3599.9), "59:59"],
    ["clock", clock(3600), "1:00:00"],
    ["clock", clock(245), "4:05"],
    ["clock", clock(3723), "1:02:03"],
    ["clock", clock(-5), "0:00"],
    ["set time short", set_time(4502), "75:02"],
    ["set time long", set_time(4502, true), "1:15:02"],
    ["length short", length(4502), "75:02"],
    ["length long", length(4502, true), "1:15:02"],
    ["length", length(372), "6:12"],
    ["take time", take_time(187), "0:03:07"],
    ["take time", take_time(36000), "10:00:00"],
    ["cue time", cue_time(64.9), "1:04"],
    ["export size", export_size(999_999_999), "1000 MB"],
    ["export size", export_size(64.2e9), "64.2 GB"],
    ["export size", export_size(0), "0 MB"],
    ["take size", take_size(999_999_999), "1000 MB"],
    ["take size", take_size(1.05e9), "1.05 GB"],
    ["count", count(1, "track"), "1 track"],
    ["count", count(3, "crate"), "3 crates"],
    ["count", count(0, "set"), "0 sets"],
    ["count", count(49529, "track"), "49,529 tracks"],
    ["count", count(1, "TRACK"), "1 TRACK"],
    ["count", count(12, "TRACK"), "12 TRACKS"],
    ["fold", fold("Café Noir à Minuit"), "cafe noir a minuit"],
    ["fold", fold("CAFÉ"), "cafe"],
    ["fold", fold("Kölsch · Ø Straße"), "kolsch · o strasse"],
    ["fold", fold("Рома Вишневский"), "рома вишневскии"],
    ["fold", fold("ﬁve ＡＢ"), "five ab"],
    ["grouped", grouped(1204), "1,204"],
    ["rating", rating(3), "●●●○○"],
    ["rating", rating(0), "○○○○○"],
    ["rating", rating(9), "●●●●●"],
    ["home path", home_path("/Users/me/Music"), "~/Music"],
    ["home path", home_path("/home/me/Music"), "~/Music"],
    ["home path", home_path("/home/me"), "~"],
    ["home path", home_path("/homeless/me/Music"), "/homeless/me/Music"],
    ["home path", home_path("/media/me/Music"), "/media/me/Music"],
  ])("%s gives %s", (_, shown, expected) => {
    expect(shown).toBe(expected);
  });

  // Folding each character on its own gives what decomposing the whole text gives: marks that
  // combine with the letter before them, in any order, marks alone, compatibility forms, letters
  // beyond the basic plane, final sigma, and letters whose lower case is longer.
  it.each([
    "e\u0301 a\u0328\u0301 o\u0301\u0328 \u0301start",
    "ǅemal Ǆ ǆ ﬃ ㎒ ½ ℃ Ⅻ",
    "𝔘𝔫𝔦𝔠𝔬𝔡𝔢 😀 a😀é",
    "ΟΔΟΣ Σοφός ὈΔΥΣΣΕΎΣ",
    "İstanbul K Å Ǻ",
    "Ø ø Đ Ł Ħ ı ß Æ Œ Þ ð",
    "Việt Nam Hà Nội; Ελληνικά; 日本語 の; ﾊﾝｶｸ",
    "tab\there\nnew line\u0000nul\u00a0nbsp\u2003em",
  ])("folds %j as the whole text decomposed", (text) => {
    const whole = text
      .toLowerCase()
      .normalize("NFKD")
      .replace(/\p{M}+/gu, "")
      .replace(/[øđðłħıßæœþ]/g, (c) => ({ ø: "o", đ: "d", ð: "d", ł: "l", ħ: "h", ı: "i", ß: "ss", æ: "ae", œ: "oe", þ: "th" })[c]!);
    expect(fold(text)).toBe(whole);
  });

  // The shell names the home folder, whatever its form; the preview does not.
  it.each([
    ["/root", "/root/Music/vux-crates", "~/Music/vux-crates"],
    ["/root/", "/root", "~"],
    ["/tmp/t/home", "/tmp/t/home/Music", "~/Music"],
    ["/tmp/t/home", "/tmp/t/homework/Music", "/tmp/t/homework/Music"],
    ["/home/dj", "/home/other/Music", "/home/other/Music"],
    ["/home/dj", "/media/dj/USB", "/media/dj/USB"],
  ])("with the home folder %s, %s reads %s", (folder, path, expected) => {
    set_home(folder);
    try {
      expect(home_path(path)).toBe(expected);
    } finally {
      set_home(null);
    }
  });

  // A computed value over a zero duration must not reach the page as "NaN" or "Infinity".
  it.each([NaN, Infinity, -Infinity])("%s reads as 0 in every number form", (v) => {
    expect([
      clock(v),
      set_time(v),
      set_time(v, true),
      length(v),
      cue_time(v),
      take_time(v),
      export_size(v),
      take_size(v),
      count(v, "track"),
      grouped(v),
      rating(v),
    ]).toEqual([
      "0:00",
      "0:00",
      "0:00:00",
      "0:00",
      "0:00",
      "0:00:00",
      "0 MB",
      "0 MB",
      "0 tracks",
      "0",
      "○○○○○",
    ]);
  });
});

describe("day", () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });

  // The whole span of zones in use: the day must not move in any of them.
  it.each([
    "Etc/GMT+12",
    "America/Los_Angeles",
    "UTC",
    "Europe/Berlin",
    "Asia/Kolkata",
    "Pacific/Kiritimati",
  ])("2026-10-28 reads 28 Oct in %s", (tz) => {
    process.env.TZ = tz;
    expect(day("2026-10-28")).toBe("28 Oct");
    expect(day("2026-01-01")).toBe("1 Jan");
  });

  it("shows a text of another form as it is", () => {
    expect(day("yesterday")).toBe("yesterday");
  });
});
