// The export sheet in the page: open while the page state holds its initial choice.
import { usePage } from "../shell";
import { ExportSheet as Sheet } from "./ExportSheet";

export function ExportSheet() {
  const { state, page } = usePage();
  const given = state.sheets.export;
  if (given === null) return null;
  return <Sheet given={given} library={state.library} onClose={() => page.close_sheet("export")} />;
}
