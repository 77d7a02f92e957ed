// The page's shared controls, imported from here only.
export { ContextMenu, MENU_MARGIN, is_heading, menu_place, useContextMenu } from "./context-menu";
export type { ContextMenuProps, MenuAction, MenuHeading, MenuItem } from "./context-menu";
export { Caret, Drawing, ICON_NAMES, Icon, icon_of, is_icon_name } from "./icons";
export type { IconLike, IconName, IconProps } from "./icons";
export { ActionKey, COPIED_MS, CopyButton, MetalPlayButton, write_clipboard } from "./keys";
export type {
  ActionKeyProps,
  CopyButtonProps,
  KeySize,
  MetalPlayButtonProps,
  PlayState,
} from "./keys";
export {
  DotProgress,
  EqIcon,
  Led,
  LedMeter,
  LiveLedMeter,
  clamp01,
  lit_count,
  meter_leds,
} from "./lights";
export type {
  DotProgressProps,
  Feed,
  LedMeterProps,
  LedProps,
  LiveLedMeterProps,
  MeterLedState,
} from "./lights";
export { NameInput } from "./name-input";
export type { NameInputProps } from "./name-input";
export { Picker, moved_index, shown_groups } from "./picker";
export type { PickerGroup, PickerOption, PickerProps } from "./picker";
export { ERROR_TOAST_MS, TOAST_MS, Toast, show, show_error, shown_toast } from "./toast";
export type { ToastState } from "./toast";
export { Sheet } from "./sheet";
export type { SheetProps } from "./sheet";
