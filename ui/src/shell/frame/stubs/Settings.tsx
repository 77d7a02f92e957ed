// Stand-in for the settings sheet: the music folder with the shell's busy text, and the look.
import { useEffect } from "react";
import { usePage } from "../../page";
import { busy_text } from "../../header";
import { Key } from "../Key";

export function SettingsSheet() {
  const { state, page } = usePage();
  const open = state.sheets.settings;
  useEffect(() => {
    if (!open) return;
    const away = (e: KeyboardEvent) => e.key === "Escape" && page.close_sheet("settings");
    window.addEventListener("keydown", away);
    return () => window.removeEventListener("keydown", away);
  }, [open, page]);
  if (!open) return null;
  const busy = busy_text(state);
  const close = () => page.close_sheet("settings");
  return (
    <div className="stub-scrim" onClick={close}>
      <div role="dialog" aria-label="Settings" className="stub-sheet" onClick={(e) => e.stopPropagation()}>
        <h2>Settings</h2>
        <h3>LIBRARY</h3>
        <p className="folder">{state.library.root ?? "No music folder yet"}</p>
        {busy !== null && <p className="busy">{busy}</p>}
        <Key
          label={state.library.root === null ? "Choose…" : "Change…"}
          onClick={() => void page.choose_folder()}
        />{" "}
        <Key label="ESC" onClick={close} />
      </div>
    </div>
  );
}
