// The strip's own drawings, in the page's icon frame: the sidebar key and the settings key.
import { Drawing } from "../../controls";

export function SidebarIcon() {
  return (
    <Drawing>
      <rect x="2" y="2.5" width="12" height="11" rx="2" />
      <path d="M6.2 2.5v11M3.8 5.5h0.8M3.8 7.5h0.8" />
    </Drawing>
  );
}

export function SettingsIcon() {
  return (
    <Drawing>
      <path d="M2.5 4.5h6M12 4.5h1.5M2.5 11.5h2M8 11.5h5.5" />
      <circle cx="10.2" cy="4.5" r="1.7" />
      <circle cx="6.2" cy="11.5" r="1.7" />
    </Drawing>
  );
}
