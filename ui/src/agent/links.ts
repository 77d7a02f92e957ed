// The only addresses the agent's text may link to: absolute http, https and mailto ones, which
// the window hands to the system's browser or mail program. Anything else (relative addresses
// among them, which would open inside the window) loses its link.
const ALLOWED = new Set(["http:", "https:", "mailto:"]);

export function safe_url(url: string): string {
  const text = url.trim();
  if (!/^[a-z][a-z0-9+.-]*:/i.test(text)) return "";
  try {
    return ALLOWED.has(new URL(text).protocol) ? text : "";
  } catch {
    return "";
  }
}
