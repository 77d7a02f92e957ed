// The gallery on its own page for the browser checks, on the preview's generated library, started
// as the page starts (the stored theme first).
import { createRoot } from "react-dom/client";
import { install_backend } from "../../../src/bridge/connection";
import { ContextMenu } from "../../../src/controls";
import { Gallery } from "../../../src/gallery";
import { PREF_DEFAULTS, read_prefs } from "../../../src/prefs/prefs";
import { PreviewBackend } from "../../../src/preview/backend";
import { read_preview_params } from "../../../src/preview/params";
import "../../../src/styles/fonts";
import "../../../src/styles/theme.css";
import { apply_theme } from "../../../src/theme/theme";

install_backend(new PreviewBackend(read_preview_params()));
apply_theme(read_prefs().theme ?? PREF_DEFAULTS.theme);
const root = document.getElementById("root");
// "?menu=N": only a menu of N actions at (100, 400), for the checks of a menu taller than the
// window.
const menu = Number(new URLSearchParams(window.location.search).get("menu") ?? 0);
const items = Array.from({ length: menu }, (_, i) => ({ label: `Crate ${i + 1}`, run: () => {} }));
if (root !== null) {
  createRoot(root).render(
    menu > 0 ? <ContextMenu x={100} y={400} items={items} onClose={() => {}} /> : <Gallery />,
  );
  if (menu > 0) document.body.dataset.loaded = "true";
}
