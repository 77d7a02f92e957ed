// Stand-in for the crate picker: the crates, one click adds the track.
import { usePage } from "../../page";

export function CratePicker() {
  const { state, derived, page } = usePage();
  const p = state.picker;
  const track = p === null ? undefined : derived.lib.byId.get(p.trackId);
  if (track === undefined) return null;
  return (
    <div className="stub-scrim" onClick={() => page.close_picker()}>
      <div role="dialog" aria-label="Add to crate" className="stub-sheet">
        {state.library.crates.map((c) => (
          <button key={c.id} type="button" onClick={() => void page.set_member(track, c.id, true)}>
            {c.name}
          </button>
        ))}
      </div>
    </div>
  );
}
