// The settings sheet as the shell places it: the busy text, the library and the preferences.
import { SettingsSheet } from "../../settings";
import { busy_text, folder_note, models_note } from "../header";
import { usePage } from "../page";

export function Settings() {
  const { state, page } = usePage();
  return (
    <SettingsSheet
      open={state.sheets.settings}
      onClose={() => page.close_sheet("settings")}
      busy={busy_text(state)}
      root={state.library.root}
      tracks={state.library.tracks}
      folderNote={folder_note(state.status, state.library.root)}
      modelsNote={models_note(state.status)}
      prefs={state.prefs}
      onPrefs={(prefs) => page.set_prefs(prefs)}
      onRootChanged={() => void page.reload()}
    />
  );
}
