export { CREDIT_LINE, SettingsSheet, VERSION_LINE, library_note } from "./SettingsSheet";
export type { SettingsSheetProps } from "./SettingsSheet";
