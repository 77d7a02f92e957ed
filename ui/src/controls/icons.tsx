// The page's small line drawings, 13 px square, drawn in the text colour of where they sit.
import type { ReactNode } from "react";

const PATHS = {
  copy: (
    <>
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
      <path d="M10.5 5.5V3.5a1 1 0 0 0-1-1h-6a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2" />
    </>
  ),
  check: <path d="M3 8.5l3.2 3L13 4.5" />,
  match: (
    <>
      <circle cx="7" cy="7" r="4.5" />
      <path d="M10.3 10.3L14 14M5 7h4M7 5v4" />
    </>
  ),
  // The reveal action: a folder opened on the file, as the desktop's file manager shows it.
  finder: (
    <>
      <path d="M2 4.5a1 1 0 0 1 1-1h3.3l1.5 1.7H13a1 1 0 0 1 1 1v6.3a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1z" />
      <path d="M6.5 10.5l3-3M7.2 7.5h2.3v2.3" />
    </>
  ),
  folder: (
    <path d="M2 4.5a1 1 0 0 1 1-1h3.3l1.5 1.7H13a1 1 0 0 1 1 1v6.3a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1z" />
  ),
  more: (
    <>
      <circle cx="3.5" cy="8" r="1" fill="currentColor" />
      <circle cx="8" cy="8" r="1" fill="currentColor" />
      <circle cx="12.5" cy="8" r="1" fill="currentColor" />
    </>
  ),
  rename: <path d="M10.5 2.8l2.7 2.7L6 12.7l-3.5.8.8-3.5zM9 4.3l2.7 2.7" />,
  archive: (
    <>
      <rect x="2" y="3" width="12" height="3" rx="0.8" />
      <path d="M3 6v6.5a1 1 0 0 0 1 1h8a1 1 0 0 0 1-1V6M6.5 8.5h3" />
    </>
  ),
  unarchive: (
    <>
      <rect x="2" y="3" width="12" height="3" rx="0.8" />
      <path d="M3 6v6.5a1 1 0 0 0 1 1h8a1 1 0 0 0 1-1V6M8 12V8.2M6.3 9.8L8 8.1l1.7 1.7" />
    </>
  ),
  trash: <path d="M2.5 4.5h11M6 4.5V3h4v1.5M4 4.5l.7 9h6.6l.7-9M6.7 7v4M9.3 7v4" />,
  move: <path d="M2.5 8h10M9.5 4.5L13 8l-3.5 3.5" />,
  plus: <path d="M8 3v10M3 8h10" />,
  play: <path d="M5 3.2v9.6L12.6 8z" fill="currentColor" />,
  pause: <path d="M5 3.5v9M11 3.5v9" strokeWidth="2.2" />,
  usb: (
    <>
      <rect x="4.5" y="6.5" width="7" height="7.5" rx="1" />
      <path d="M6 6.5V2h4v4.5M7 3.8h0M9 3.8h0" />
    </>
  ),
  target: (
    <>
      <circle cx="8" cy="8" r="5.5" />
      <circle cx="8" cy="8" r="2" />
      <path d="M8 1v2M8 13v2M1 8h2M13 8h2" />
    </>
  ),
  rescan: <path d="M13 8a5 5 0 1 1-1.6-3.7M13 2.5v3h-3" />,
} satisfies Record<string, ReactNode>;

export type IconName = keyof typeof PATHS;

export const ICON_NAMES = Object.keys(PATHS) as IconName[];

export function is_icon_name(v: unknown): v is IconName {
  return typeof v === "string" && Object.hasOwn(PATHS, v);
}

export interface IconProps {
  name: IconName;
  className?: string;
}

// The frame every line drawing of the page is drawn in: 16 units across, shown 13 px square.
export function Drawing(props: { children: ReactNode; className?: string; name?: string; strokeWidth?: number }) {
  return (
    <svg
      className={props.className === undefined ? "icon" : `icon ${props.className}`}
      width="13"
      height="13"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={props.strokeWidth ?? 1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      data-icon={props.name}
    >
      {props.children}
    </svg>
  );
}

export function Icon({ name, className }: IconProps) {
  return (
    <Drawing name={name} {...(className === undefined ? {} : { className })}>
      {PATHS[name]}
    </Drawing>
  );
}

// A control's icon given either by name or as a drawing of the caller's own.
export type IconLike = IconName | ReactNode;

export function icon_of(icon: IconLike): ReactNode {
  return is_icon_name(icon) ? <Icon name={icon} /> : icon;
}

// The picker's caret.
export function Caret() {
  return (
    <svg
      className="caret"
      width="9"
      height="9"
      viewBox="0 0 10 10"
      aria-hidden="true"
      focusable="false"
    >
      <path
        d="M2 3.5L5 6.5L8 3.5"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.5"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}
