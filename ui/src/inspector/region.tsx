// The inspector in the page: the selected track with its cached detail and the player's state.
import { memo, useDeferredValue, useMemo } from "react";
import type { Cues } from "../bridge/records";
import { usePage, type PageApi } from "../shell";
import { Inspector as Column, type InspectorActions } from "./Inspector";

const NO_CUES: Cues = [null, null, null, null];

// The inspector follows the page in a render of its own, after the urgent one: a j press or a
// click paints the list's change without waiting for the inspector's.
export function Inspector() {
  return <InspectorOf api={useDeferredValue(usePage())} />;
}

const InspectorOf = memo(function InspectorOf({ api }: { api: PageApi }) {
  const { state, derived, page } = api;
  const track = state.selected === null ? null : (derived.lib.byId.get(state.selected) ?? null);
  const detail = track === null ? undefined : state.details.get(track.id);
  const loaded = track !== null && state.player.trackId === track.id;
  const actions = useMemo<InspectorActions>(
    () => ({
      play: (t) => {
        if (page.state.player.trackId === t.id) void page.toggle();
        else void page.play_track(t);
      },
      press_cue: (t, slot, action) => void page.press_cue(t, slot, action),
      jump: (id) => page.jump(id),
      set_browse: (tab) => page.set_prefs({ browse: tab }),
      reload: () => page.reload(),
      error: (text) => page.toast(text, true),
      save_notes: (id, text) => page.set_notes(id, text),
    }),
    [page],
  );
  return (
    <Column
      track={track}
      present={derived.lib.present}
      presentById={derived.lib.presentById}
      cues={detail?.cues ?? NO_CUES}
      envelope={detail?.envelope ?? null}
      loaded={loaded}
      playing={loaded && state.player.playing}
      customTags={derived.lib.customTags}
      floor={derived.lib.floor}
      energy={derived.lib.energy}
      browse={state.prefs.browse ?? "sound"}
      modelsMissing={state.status.models !== null}
      actions={actions}
    />
  );
});
