// What the window shows until the page shell arrives: the music folder, the track count and the
// titles, read from the library state, and the preview mark without the bridge.
import { useEffect, useState } from "react";
import { choose_music_folder, library_state } from "../bridge/commands";
import { HAS_BRIDGE } from "../bridge/connection";
import { on_library, hold } from "../bridge/events";
import type { LibraryState } from "../bridge/records";
import { PREF_DEFAULTS, read_prefs } from "../prefs/prefs";
import { follow_theme } from "../theme/theme";
import "./placeholder.css";

const SHOWN_TITLES = 200;

export function Placeholder() {
  const [state, set_state] = useState<LibraryState | null>(null);
  const [error, set_error] = useState<string | null>(null);
  const [choosing, set_choosing] = useState(false);
  const [reloads, set_reloads] = useState(0);

  useEffect(() => follow_theme(read_prefs().theme ?? PREF_DEFAULTS.theme), []);

  useEffect(() => {
    let live = true;
    const load = () =>
      library_state().then(
        (s) => live && (set_state(s), set_error(null)),
        (e: string) => live && set_error(e),
      );
    void load();
    const stop = hold(
      on_library((event) => {
        if (event.kind === "changed") void load();
      }),
    );
    return () => {
      live = false;
      stop();
    };
  }, [reloads]);

  // The mark tests wait for, and the moment the benchmarks measure: the library is drawn.
  useEffect(() => {
    if (state === null || document.body.dataset.loaded === "true") return;
    document.body.dataset.loaded = "true";
    performance.mark("lumbra-library-shown");
  }, [state]);

  const choose = () => {
    set_choosing(true);
    choose_music_folder().then(
      (chosen) => {
        set_choosing(false);
        if (chosen !== null) set_reloads((n) => n + 1);
      },
      (e: string) => {
        set_choosing(false);
        set_error(e);
      },
    );
  };

  const tracks = state?.tracks ?? [];
  return (
    <main className="placeholder">
      <header>
        <div className="brand">TAVIK</div>
        {!HAS_BRIDGE && <div className="preview-mark">BROWSER PREVIEW · MOCK DATA</div>}
      </header>
      <dl>
        <dt>MUSIC FOLDER</dt>
        <dd id="folder">{state === null ? "…" : (state.root ?? "No music folder yet")}</dd>
        <dt>TRACKS</dt>
        <dd id="count">{state === null ? "…" : tracks.length}</dd>
      </dl>
      {state !== null && state.root === null && (
        <button type="button" className="choose" onClick={choose} disabled={choosing}>
          Choose your music folder
        </button>
      )}
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <ol className="titles">
        {tracks.slice(0, SHOWN_TITLES).map((t) => (
          <li key={t.id}>
            <span className="title">{t.title}</span>
            <span className="artist">{t.artist}</span>
          </li>
        ))}
      </ol>
      {tracks.length > SHOWN_TITLES && <p className="more">and {tracks.length - SHOWN_TITLES} more</p>}
    </main>
  );
}
