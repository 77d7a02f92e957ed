// The one screen: a grid of the strip, the sidebar, the main area (header, list and inspector),
// the timeline panel when shown and the console, with the sheets and the toast above it all.
import { useEffect } from "react";
import { usePage } from "../page";
import { Header } from "./Header";
import { Key } from "./Key";
import { Strip } from "./Strip";
import {
  ChatEntry,
  ChatView,
  Console,
  CratePicker,
  ExportSheet,
  Inspector,
  RecordSheet,
  SettingsSheet,
  Sidebar,
  TimelinePanel,
  Toast,
  TrackListPanel,
} from "./slots";
import "./frame.css";

function Body() {
  const { state, page } = usePage();
  if (state.view.kind === "claude") return <ChatView />;
  if (state.loaded && state.library.root === null) {
    return (
      <div className="shell-body shell-empty">
        <Key size="lg" label="Choose your music folder" onClick={() => page.open_sheet("settings")} />
      </div>
    );
  }
  return (
    <div className="shell-body">
      <div className="shell-list">
        <TrackListPanel />
      </div>
      <div className="shell-inspector">
        <Inspector />
      </div>
    </div>
  );
}

export function Frame() {
  const { state, derived } = usePage();
  const hidden = state.prefs.navHidden === true;

  // The mark tests wait for, and the moment the benchmarks measure: the library is drawn.
  useEffect(() => {
    if (!state.loaded || document.body.dataset.loaded === "true") return;
    document.body.dataset.loaded = "true";
    performance.mark("lumbra-library-shown");
  }, [state.loaded]);

  return (
    <div className={`shell-frame${hidden ? " nav-hidden" : ""}${derived.view.timelineShown ? " with-tl" : ""}`}>
      <Strip />
      <div className="shell-side" inert={hidden} aria-hidden={hidden}>
        <Sidebar />
      </div>
      <main className="shell-main">
        <Header />
        <Body />
      </main>
      {derived.view.timelineShown && (
        <div className="shell-tl">
          <TimelinePanel />
        </div>
      )}
      <div className="shell-player">
        <Console />
      </div>
      <CratePicker />
      <ExportSheet />
      <RecordSheet />
      <SettingsSheet />
      <Toast />
      <ChatEntry />
    </div>
  );
}
