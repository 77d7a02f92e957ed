// The strip along the top: the sidebar key, output and recording, the library's status, the view
// picker, export and settings.
import { usePage } from "../page";
import { status_text } from "../header";
import { Key } from "./Key";
import { ViewPicker } from "./ViewPicker";
import { OutputPicker, RecordKey } from "./slots";

export function Strip() {
  const { state, page } = usePage();
  const shown = !state.prefs.navHidden;
  const status = status_text(state);
  return (
    <header className="shell-strip">
      <Key
        aria-label={shown ? "Hide sidebar" : "Show sidebar"}
        aria-pressed={shown}
        on={shown}
        label="Sidebar"
        hint="⌘\"
        onClick={() => page.toggle_sidebar()}
      />
      <OutputPicker />
      <RecordKey />
      <div className="shell-readout" aria-live="polite">
        {status}
      </div>
      <div className="shell-spacer" />
      <ViewPicker />
      <Key aria-label="Export to USB" icon="usb" label="Export" hint="⌘E" onClick={() => page.open_export()} />
      <Key aria-label="Settings" label="Settings" onClick={() => page.open_sheet("settings")} />
    </header>
  );
}
