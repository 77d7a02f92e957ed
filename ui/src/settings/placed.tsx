// The settings sheet where the page shell places it: open while the shell says so, with the
// shell's busy text, library and preferences, its folder chooser and its toast.
import { busy_text, usePage } from "../shell";
import { SettingsSheet } from "./SettingsSheet";

export function PlacedSettingsSheet() {
  const { state, page } = usePage();
  return (
    <SettingsSheet
      open={state.sheets.settings}
      onClose={() => page.close_sheet("settings")}
      busy={busy_text(state)}
      root={state.library.root}
      tracks={state.library.tracks}
      prefs={state.prefs}
      onPrefs={(prefs) => page.set_prefs(prefs)}
      onChooseFolder={() => void page.choose_folder()}
      onError={(text) => page.toast(text, true)}
    />
  );
}
