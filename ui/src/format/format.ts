// The page's text forms of times, sizes, counts, days, paths and ratings. Every number form reads
// a value that is not finite (a quotient over a zero duration, say) as 0, so no view ever shows
// "NaN" or "Infinity".

const finite = (n: number): number => (Number.isFinite(n) ? n : 0);

// Whole seconds, never below 0: no time shown on the page runs backwards.
const whole_seconds = (s: number): number => Math.max(0, Math.floor(finite(s)));

const two = (n: number): string => String(n).padStart(2, "0");

function hms(t: number): string {
  return `${Math.floor(t / 3600)}:${two(Math.floor(t / 60) % 60)}:${two(t % 60)}`;
}

// Minutes and seconds, the minutes unbounded ("75:02").
function ms(t: number): string {
  return `${Math.floor(t / 60)}:${two(t % 60)}`;
}

// A playing position or duration: m:ss, h:mm:ss from one hour on.
export function clock(seconds: number): string {
  const t = whole_seconds(seconds);
  return t >= 3600 ? hms(t) : ms(t);
}

// A time within a set: h:mm:ss in the long form, else m:ss with unbounded minutes.
export function set_time(seconds: number, long = false): string {
  const t = whole_seconds(seconds);
  return long ? hms(t) : ms(t);
}

// A track's length: the clock in the long form, else m:ss with unbounded minutes.
export function length(seconds: number, long = false): string {
  return long ? clock(seconds) : ms(whole_seconds(seconds));
}

// A hot cue's position.
export function cue_time(seconds: number): string {
  return ms(whole_seconds(seconds));
}

// A take's running time, always with hours ("0:03:07").
export function take_time(seconds: number): string {
  return hms(whole_seconds(seconds));
}

function size(bytes: number, gb_decimals: number): string {
  const b = finite(bytes);
  if (b >= 1e9) return `${(b / 1e9).toFixed(gb_decimals)} GB`;
  return `${Math.round(b / 1e6)} MB`;
}

// The size of an export: "64.2 GB", "812 MB".
export function export_size(bytes: number): string {
  return size(bytes, 1);
}

// The size of a take: "1.05 GB", "812 MB".
export function take_size(bytes: number): string {
  return size(bytes, 2);
}

// Digit grouping in one fixed locale, so "1,204" reads the same whatever the machine's locale.
const GROUPED = new Intl.NumberFormat("en-GB", { maximumFractionDigits: 0 });

export function grouped(n: number): string {
  return GROUPED.format(finite(n));
}

// A number, grouped, and its noun: "1 track", "1,204 tracks"; a noun in capitals takes "S".
export function count(n: number, word: string): string {
  const v = finite(n);
  if (v === 1) return `1 ${word}`;
  return `${grouped(v)} ${word}${word !== "" && word === word.toUpperCase() ? "S" : "s"}`;
}

// Letters that carry their mark inside them, which decomposition cannot take off.
const PLAIN_LETTERS: Record<string, string> = {
  ø: "o", đ: "d", ð: "d", ł: "l", ħ: "h", ı: "i", ß: "ss", æ: "ae", œ: "oe", þ: "th",
};

// Each character beyond ASCII as search compares it, made once: decomposed (compatibility forms
// too), without its marks, a letter that carries its mark inside made plain. It is put together
// from one-character strings, so a Latin-1 letter folds to one-byte text: decomposing the whole
// text made a two-byte copy of it (a mark lies beyond Latin-1) that stayed two-byte once the
// marks were gone, and the search texts of 50,000 tracks are kept.
const FOLDED = new Map<string, string>();
function fold_char(c: string): string {
  let out = FOLDED.get(c);
  if (out === undefined) {
    const parts = c
      .normalize("NFKD")
      .replace(/\p{M}+/gu, "")
      .replace(/[øđðłħıßæœþ]/g, (l) => PLAIN_LETTERS[l] ?? l);
    out = "";
    for (let i = 0; i < parts.length; i++) out += String.fromCharCode(parts.charCodeAt(i));
    FOLDED.set(c, out);
  }
  return out;
}

// Text as search compares it: lower case, without diacritics ("Café Noir" reads "cafe noir"),
// so what is typed and what is searched fold the same way. Each character beyond ASCII folds on
// its own, as decomposing the whole text would fold it: only marks come apart from their letters
// or move, and every mark goes.
export function fold(text: string): string {
  const lower = text.toLowerCase();
  // Most catalogue text is plain ASCII: nothing to take apart.
  if (!/[^ -~\t\n\r]/.test(lower)) return lower;
  return lower.replace(/[^\0-\x7f]/gu, fold_char);
}

const ISO_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

// A calendar day "YYYY-MM-DD" as "28 Oct". Read at local noon, so no time zone moves it to the
// day before or after; the form is made on each call, so it follows the zone the date was read in.
// A text of another form is shown as it is.
export function day(text: string): string {
  const m = ISO_DAY.exec(text);
  if (m === null) return text;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  if (Number.isNaN(date.getTime())) return text;
  return new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short" }).format(date);
}

const HOME = /^\/(?:Users|home)\/[^/]+(?=\/|$)/;

// The user's home folder as the window's shell names it; unknown in the browser preview.
let home: string | null = null;

export function set_home(folder: string | null | undefined): void {
  const trimmed = folder?.replace(/\/+$/, "") ?? "";
  home = trimmed === "" ? null : trimmed;
}

// A path with the user's home folder as "~": with the home folder /home/me (or, where it is not
// known, any folder of that form or /Users/me), "/home/me/Music" reads "~/Music".
export function home_path(path: string): string {
  if (home === null) return path.replace(HOME, "~");
  if (path === home) return "~";
  return path.startsWith(`${home}/`) ? `~${path.slice(home.length)}` : path;
}

// Stars out of five as filled and empty dots: 3 reads "●●●○○".
export function rating(n: number): string {
  const filled = Math.min(5, Math.max(0, Math.round(finite(n))));
  return "●".repeat(filled) + "○".repeat(5 - filled);
}
