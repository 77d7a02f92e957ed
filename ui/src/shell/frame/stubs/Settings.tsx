// Stand-in for the settings sheet: the music folder with the shell's busy text, and the look.
import { usePage } from "../../page";
import { busy_text } from "../../header";

export function SettingsSheet() {
  const { state, page } = usePage();
  if (!state.sheets.settings) return null;
  const busy = busy_text(state);
  const close = () => page.close_sheet("settings");
  return (
    <div className="stub-scrim" onClick={close} onKeyDown={(e) => e.key === "Escape" && close()}>
      <div role="dialog" aria-label="Settings" className="stub-sheet" onClick={(e) => e.stopPropagation()}>
        <h2>Settings</h2>
        <h3>LIBRARY</h3>
        <p className="folder">{state.library.root ?? "No music folder yet"}</p>
        {busy !== null && <p className="busy">{busy}</p>}
        <button type="button" onClick={() => void page.choose_folder()}>
          {state.library.root === null ? "Choose…" : "Change…"}
        </button>
        <button type="button" onClick={close}>
          ESC
        </button>
      </div>
    </div>
  );
}
