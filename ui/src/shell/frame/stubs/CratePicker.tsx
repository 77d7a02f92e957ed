// Stand-in for the crate picker: the crates, one click adds the track.
import { ActionKey, Sheet } from "../../../controls";
import { usePage } from "../../page";

export function CratePicker() {
  const { state, derived, page } = usePage();
  const p = state.picker;
  const track = p === null ? undefined : derived.lib.byId.get(p.trackId);
  if (track === undefined) return null;
  return (
    <Sheet label="Add to crate" title="Add to crate" width={300} onClose={() => page.close_picker()}>
      {state.library.crates.map((c) => (
        <ActionKey key={c.id} size="sm" label={c.name} onClick={() => void page.set_member(track, c.id, true)} />
      ))}
    </Sheet>
  );
}
