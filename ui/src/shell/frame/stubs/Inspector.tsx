// Stand-in for the inspector: the selected track's title and artist.
import { usePage } from "../../page";

export function Inspector() {
  const { state, derived } = usePage();
  const t = state.selected === null ? undefined : derived.lib.byId.get(state.selected);
  return (
    <aside className="stub-inspector" aria-label="Selected track">
      {t !== undefined && (
        <>
          <div className="title">{t.title}</div>
          <div className="artist">{t.artist || "UNKNOWN ARTIST"}</div>
          <textarea id="notes" aria-label="Comment" placeholder="+ COMMENT" spellCheck={false} />
        </>
      )}
    </aside>
  );
}
