// What each region of the page shows, one line per part. Each part's owner points its line at
// their own component; until then a small stand-in from ./stubs fills the region.
export { Sidebar, CratePicker } from "../../sidebar/region";
export { TrackListPanel, build_rows } from "./stubs/TrackList";
export { Inspector } from "../../inspector/region";
export { TimelinePanel } from "./stubs/Timeline";
export { Console } from "./stubs/Console";
export { OutputPicker, RecordKey, RecordSheet } from "./stubs/Recording";
export { ExportSheet } from "../../export/region";
export { SettingsSheet } from "./stubs/Settings";
export { Toast } from "./stubs/Toast";
export { ChatView, ChatHeaderKeys } from "./stubs/Chat";
export { RecordingHeaderKeys } from "./stubs/RecordingView";
