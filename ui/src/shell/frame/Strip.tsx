// The strip along the top: the sidebar key, output and recording, the library's status, the view
// picker, export and settings. Its empty stretches move the window, as a title bar does.
import type { MouseEvent } from "react";
import { drag_window } from "../../bridge/connection";
import { usePage } from "../page";
import { folder_note, status_text } from "../header";
import { SettingsIcon, SidebarIcon } from "./icons";
import { Key } from "./Key";
import { ViewPicker } from "./ViewPicker";
import { OutputPicker, RecordKey } from "./slots";

// A press of the first button on the strip itself (not on one of its controls) drags the window;
// a double click there is left alone, as the window's own title bar takes care of size.
export function on_strip_press(e: MouseEvent<HTMLElement>): void {
  if (e.button !== 0 || e.detail > 1) return;
  const target = e.target as Element;
  if (target.closest("button, input, select, textarea, a, [role='listbox'], [role='menu']")) return;
  e.preventDefault();
  drag_window();
}

export function Strip() {
  const { state, page } = usePage();
  const shown = !state.prefs.navHidden;
  const status = status_text(state);
  return (
    <header className="shell-strip" onMouseDown={on_strip_press}>
      <Key
        aria-label={shown ? "Hide sidebar" : "Show sidebar"}
        aria-pressed={shown}
        on={shown}
        icon={<SidebarIcon />}
        label="Sidebar"
        hint="Ctrl+\"
        reveal
        onClick={() => page.toggle_sidebar()}
      />
      <OutputPicker />
      <RecordKey />
      <div className="shell-readout" aria-live="polite" title={folder_note(state.status, state.library.root) ?? undefined}>
        {status}
      </div>
      <div className="shell-spacer" />
      <ViewPicker />
      <Key
        aria-label="Export to USB"
        icon="usb"
        label="Export"
        hint="Ctrl+E"
        reveal
        onClick={() => page.open_export()}
      />
      <Key
        aria-label="Settings"
        icon={<SettingsIcon />}
        label="Settings"
        reveal
        onClick={() => page.open_sheet("settings")}
      />
    </header>
  );
}
