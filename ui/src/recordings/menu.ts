// A recording's menu: the sidebar row's, and the recording view's "More" (without renaming and
// moving).
import type { Recording } from "../bridge/records";
import type { MenuItem } from "../controls";
import { move_destinations } from "../sidebar/tree";
import * as ops from "./ops";

export interface MenuChoices {
  // Its path is being matched now.
  matching: boolean;
  // Starts renaming in place; the view's menu has none.
  rename?: () => void;
  // The "MOVE TO" part (the sidebar's rows only).
  moves: boolean;
}

export function recording_menu(env: ops.RecordingEnv, r: Recording, c: MenuChoices): MenuItem[] {
  const items: MenuItem[] = [];
  if (c.rename !== undefined) items.push({ label: "Rename", icon: "rename", run: c.rename });
  if (!c.matching) {
    items.push({
      label: r.matchedAt === null ? "Find tracks" : "Find tracks again",
      icon: "match",
      run: () => void env.find_tracks(r.path),
    });
  }
  items.push({ label: "Show in Files", icon: "finder", run: () => void ops.reveal(env, r) });
  items.push(
    r.archived
      ? { label: "Unarchive", icon: "unarchive", run: () => void ops.archive(env, r, false) }
      : { label: "Archive", icon: "archive", run: () => void ops.archive(env, r, true) },
  );
  const destinations = c.moves ? move_destinations(r, env.folders()) : [];
  if (destinations.length > 0) {
    items.push({ head: "MOVE TO" });
    for (const d of destinations) {
      items.push({ label: d.label, icon: "move", run: () => void ops.move(env, r, d.folderId) });
    }
  }
  items.push({ head: "" });
  items.push({
    label: "Move to Trash",
    icon: "trash",
    danger: "Click again to move to Trash",
    run: () => void env.trash(r.id),
  });
  return items;
}
