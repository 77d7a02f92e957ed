// The page: its state, and the screen that shows it.
import { PageProvider } from "../page";
import { Frame } from "./Frame";
import { build_rows } from "./slots";

export function Page() {
  return (
    <PageProvider rows={build_rows}>
      <Frame />
    </PageProvider>
  );
}
