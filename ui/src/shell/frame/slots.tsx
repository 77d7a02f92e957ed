// What each region of the page shows, one line per part. Each part's owner points its line at
// their own component (taking no props: it reads the page through usePage()); until then a small
// stand-in from ./stubs fills the region. `build_rows` is the track list's RowBuilder.
//   sidebar, crate picker:                  Sidebar, CratePicker
//   recordings section of the sidebar:      RecordingsSection, inside Sidebar
//   track list and filter bar:              TrackListPanel, build_rows
//   inspector:                              Inspector
//   console and timeline:                   Console, TimelinePanel
//   recording page:                         OutputPicker, RecordKey, RecordSheet, RecordingHeaderKeys
//   export sheet:                           ExportSheet
//   agent chat:                             ChatView, ChatHeaderKeys, ChatEntry, useChatFolder
import { RecordingsSection } from "../../recordings/region";
import { Sidebar as SidebarColumn } from "../../sidebar/region";
export { CratePicker } from "../../sidebar/region";
export const Sidebar = () => <SidebarColumn recordings={<RecordingsSection />} />;
export { TrackListPanel, page_rows as build_rows } from "../../tracklist/TrackListPanel";
export { Inspector } from "../../inspector/region";
export { TimelineRegion as TimelinePanel } from "../../timeline/TimelineRegion";
export { ConsoleRegion as Console } from "../../console/ConsoleRegion";
export { OutputPicker, RecordKey, RecordSheet } from "../../record";
export { ExportSheet } from "../../export/region";
export { Settings as SettingsSheet } from "./Settings";
export { Toast } from "../../controls";
export { ChatView, ChatHeaderKeys, ChatEntry, useChatFolder } from "../../agent";
export { RecordingHeaderKeys } from "../../recordings/region";
