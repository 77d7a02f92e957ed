// Stand-in for the export sheet: its title and a way out.
import { usePage } from "../../page";

export function ExportSheet() {
  const { state, page } = usePage();
  if (state.sheets.export === null) return null;
  return (
    <div className="stub-scrim" onClick={() => page.close_sheet("export")}>
      <div role="dialog" aria-label="Export to USB" className="stub-sheet">
        <h2>Export to USB</h2>
      </div>
    </div>
  );
}
