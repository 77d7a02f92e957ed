// Start-up: the back end (the shell's bridge, or the browser preview's stand-in), the stored
// theme before anything is drawn, then the page (or, for its tests, the controls' gallery).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { HAS_BRIDGE, home_folder, install_backend } from "./bridge/connection";
import { set_home } from "./format";
import { Gallery, gallery_wanted } from "./gallery";
import { PREF_DEFAULTS, read_prefs } from "./prefs/prefs";
import { PreviewBackend } from "./preview/backend";
import { read_preview_params } from "./preview/params";
import { Page } from "./shell/frame/Page";
import { apply_theme } from "./theme/theme";
import "./styles/fonts";
import "./styles/theme.css";

if (!HAS_BRIDGE) install_backend(new PreviewBackend(read_preview_params()));
apply_theme(read_prefs().theme ?? PREF_DEFAULTS.theme);
set_home(home_folder());

const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(<StrictMode>{gallery_wanted() ? <Gallery /> : <Page />}</StrictMode>);
}
