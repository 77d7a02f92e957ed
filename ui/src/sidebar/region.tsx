// The sidebar and the crate picker in the page: their inputs from the page state, their changes
// through the page's operations.
import { useMemo, type ReactNode } from "react";
import { HAS_BRIDGE } from "../bridge/connection";
import { usePage, usePageController, type PageController } from "../shell";
import { CratePicker as Picker } from "./CratePicker";
import type { CrateEnv } from "./ops";
import { Sidebar as Column } from "./Sidebar";

function env_of(page: PageController): CrateEnv {
  return {
    library: () => page.state.library,
    prefs: () => page.state.prefs,
    set_prefs: (change) => page.set_prefs(change),
    view: () => page.state.view,
    set_view: (view) => page.set_view(view),
    reload: () => page.reload(),
    error: (text) => page.toast(text, true),
    set_member: (trackId, crateId, member) => page.set_member(trackId, crateId, member),
  };
}

export function useCrateEnv(): CrateEnv {
  const page = usePageController();
  return useMemo(() => env_of(page), [page]);
}

// `recordings`: the RECORDINGS section, placed between the library's lists and the crates.
export function Sidebar({ recordings }: { recordings?: ReactNode }) {
  const { state, derived, page } = usePage();
  const env = useCrateEnv();
  const lib = derived.lib;
  const counts = useMemo(
    () => ({ all: lib.present.length, inbox: lib.inbox.length, flagged: lib.flagged.length }),
    [lib],
  );
  return (
    <Column
      library={state.library}
      byId={lib.byId}
      counts={counts}
      view={state.view}
      prefs={state.prefs}
      env={env}
      newCrate={state.newCrate}
      preview={!HAS_BRIDGE}
      recordings={recordings}
      onExport={(choice) => page.open_export(choice)}
    />
  );
}

export function CratePicker() {
  const { state, derived, page } = usePage();
  const env = useCrateEnv();
  const p = state.picker;
  if (p === null || !derived.lib.byId.has(p.trackId)) return null;
  return (
    <Picker
      key={`${p.trackId}:${p.anchor ?? ""}`}
      trackId={p.trackId}
      anchor={p.anchor}
      library={state.library}
      prefs={state.prefs}
      env={env}
      onClose={() => page.close_picker()}
    />
  );
}
