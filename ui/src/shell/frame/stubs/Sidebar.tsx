// Stand-in for the sidebar: the library's own views, the crates and the saved sets.
import { HAS_BRIDGE } from "../../../bridge/connection";
import { usePage } from "../../page";
import { same_view, type View } from "../../state";

export function Sidebar() {
  const { state, derived, page } = usePage();
  const entry = (view: View, label: string, count?: number) => (
    <li key={label}>
      <button
        type="button"
        className={same_view(state.view, view) ? "on" : ""}
        onClick={() => page.set_view(view)}
      >
        <span>{label}</span>
        {count !== undefined && <span className="count">{count.toLocaleString("en-GB")}</span>}
      </button>
    </li>
  );
  return (
    <nav className="stub-sidebar" aria-label="Library">
      <div className="brand">TAVIK</div>
      <h3>LIBRARY</h3>
      <ul>
        {entry({ kind: "all" }, "All tracks", derived.lib.present.length)}
        {entry({ kind: "inbox" }, "Inbox", derived.lib.inbox.length)}
        {(derived.lib.flagged.length > 0 || state.view.kind === "flagged") &&
          entry({ kind: "flagged" }, "Flagged", derived.lib.flagged.length)}
      </ul>
      <h3>CRATES</h3>
      <ul>
        {state.library.crates.map((c) =>
          entry({ kind: "crate", id: c.id }, c.name.split(" · ")[0] ?? c.name),
        )}
      </ul>
      {state.library.savedSets.length > 0 && <h3>SETS</h3>}
      <ul>{state.library.savedSets.map((s) => entry({ kind: "saved", id: s.id }, s.name))}</ul>
      {!HAS_BRIDGE && <div className="preview-mark">BROWSER PREVIEW · MOCK DATA</div>}
    </nav>
  );
}
