// Whether the page shows the controls' gallery instead of the library: in the browser preview with
// the URL parameter "gallery", in the program's window when the shell's test switch "gallery" is
// on. No control of the page leads here.
import { HAS_BRIDGE, test_switches } from "../bridge/connection";

export function gallery_wanted(search: string = window.location.search): boolean {
  if (HAS_BRIDGE) return test_switches().gallery === true;
  return new URLSearchParams(search).has("gallery");
}

// The gallery opens with the settings sheet shown ("?gallery=settings").
export function gallery_settings_open(search: string = window.location.search): boolean {
  return !HAS_BRIDGE && new URLSearchParams(search).get("gallery") === "settings";
}
