// The inspector in the page: the selected track with its cached detail and the player's state.
import { memo, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import type { Cues } from "../bridge/records";
import { usePage, type PageApi } from "../shell";
import { Inspector as Column, type InspectorActions } from "./Inspector";

const NO_CUES: Cues = [null, null, null, null];

// The inspector follows the page in a render of its own, after the urgent one: a j press or a
// click paints the list's change without waiting for the inspector's. A new library reaches it
// only after the list showing it was painted: its first reading of a library ranks every track
// for the energy meter, which would otherwise run in the tasks before that frame.
export function Inspector() {
  return <InspectorOf api={useDeferredValue(useLibraryAfterPaint(usePage()))} />;
}

function useLibraryAfterPaint(api: PageApi): PageApi {
  const [painted, set_painted] = useState(api.derived.lib);
  const last = useRef(api);
  const lib = api.derived.lib;
  const held = lib !== painted;
  useEffect(() => {
    if (!held) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => set_painted(lib));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [held, lib]);
  if (held) return last.current;
  last.current = api;
  return api;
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
