// Stand-in for the export sheet: its title and a way out.
import { Sheet } from "../../../controls";
import { usePage } from "../../page";

export function ExportSheet() {
  const { state, page } = usePage();
  if (state.sheets.export === null) return null;
  return (
    <Sheet label="Export to USB" title="Export to USB" width={860} onClose={() => page.close_sheet("export")}>
      <p>Not here yet.</p>
    </Sheet>
  );
}
