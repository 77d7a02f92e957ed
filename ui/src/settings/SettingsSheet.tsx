// The settings sheet: the music folder with its rescan, the recordings folder, the appearance and
// auto-play. The page shell places it, gives it the busy text, the library and the preferences,
// and stores the preferences it hands back.
import { useEffect, useState } from "react";
import { choose_music_folder, recordings_folder, reveal, rescan } from "../bridge/commands";
import { error_text } from "../bridge/connection";
import type { TrackInfo } from "../bridge/records";
import { ActionKey, Icon, Sheet, show_error } from "../controls";
import { count, grouped, home_path } from "../format";
import type { Prefs, ThemeMode } from "../prefs/prefs";
import { apply_theme } from "../theme/theme";
import { AppearanceIcon } from "./icons";

export const VERSION_LINE = "TAVIK 0.2.0";
export const CREDIT_LINE =
  "Style and similarity models: Discogs-EffNet by the Music Technology Group, Universitat Pompeu Fabra · CC BY-NC-ND 4.0";

export interface SettingsSheetProps {
  open: boolean;
  onClose: () => void;
  // What the library is busy with ("Analysing 3 of 40", "Scanning the folder…"), else null.
  busy: string | null;
  root: string | null;
  tracks: readonly TrackInfo[];
  // Why the last refresh could not scan the music folder, and what brings its tracks back.
  folderNote?: string | null;
  // What sounds-like search and style tags lack (the embedding models) and how to mend it.
  modelsNote?: string | null;
  prefs: Prefs;
  // Stores changed preferences; the shell applies the theme from them.
  onPrefs: (prefs: Prefs) => void;
  // Opens the folder chooser; without it the sheet opens it itself and reports the folder chosen
  // with `onRootChanged`.
  onChooseFolder?: () => void;
  // After a folder was chosen and made the music folder: the shell reloads the library.
  onRootChanged?: (root: string) => void;
  // Shows a refused command's text; an error toast when not given.
  onError?: (text: string) => void;
}

// The line under the music folder when nothing is running.
export function library_note(tracks: readonly TrackInfo[]): string {
  const present = tracks.filter((t) => !t.missing);
  const analysed = present.filter((t) => t.analyzed).length;
  const n = count(present.length, "track");
  return analysed === present.length ? `${n} · all analysed` : `${n} · ${grouped(analysed)} analysed`;
}

const APPEARANCES: { mode: ThemeMode; label: string }[] = [
  { mode: "auto", label: "Auto" },
  { mode: "light", label: "Light" },
  { mode: "dark", label: "Dark" },
];

export function SettingsSheet(props: SettingsSheetProps) {
  if (!props.open) return null;
  return <SettingsCard {...props} />;
}

function SettingsCard(props: SettingsSheetProps) {
  const { onClose, busy, root, tracks, prefs, onPrefs, onChooseFolder, onRootChanged } = props;
  const failed = (reason: unknown) =>
    props.onError !== undefined ? props.onError(error_text(reason)) : show_error(reason);
  const [recordings, set_recordings] = useState<string | null>(null);
  const [rescanning, set_rescanning] = useState(false);

  // The recordings folder is asked for on each opening; until it is known the key waits.
  useEffect(() => {
    let live = true;
    recordings_folder().then(
      (folder) => live && set_recordings(folder),
      (e: unknown) => live && failed(e),
    );
    return () => {
      live = false;
    };
  }, []);

  const choose = () => {
    if (onChooseFolder !== undefined) return onChooseFolder();
    choose_music_folder().then((chosen) => {
      if (chosen !== null) onRootChanged?.(chosen);
    }, failed);
  };

  const scan = () => {
    set_rescanning(true);
    rescan().then(
      () => set_rescanning(false),
      (e: unknown) => {
        set_rescanning(false);
        failed(e);
      },
    );
  };

  const appearance = prefs.theme ?? "auto";
  const pick = (mode: ThemeMode) => {
    onPrefs({ ...prefs, theme: mode });
    apply_theme(mode);
  };

  const scanning = busy !== null || rescanning;
  return (
    <Sheet label="Settings" title="Settings" width={540} onClose={onClose} className="settings">
      <section className="settings-row">
        <div className="settings-label">LIBRARY</div>
        <div className="settings-body">
          <div className="settings-path" title={root ?? undefined}>
            <Icon name="folder" />
            <span>{root === null ? "No music folder yet" : home_path(root)}</span>
          </div>
          <div className="settings-note">{busy ?? library_note(tracks)}</div>
          {props.folderNote != null && <div className="settings-note settings-warn">{props.folderNote}</div>}
          {props.modelsNote != null && <div className="settings-note settings-models">{props.modelsNote}</div>}
          <div className="settings-keys">
            <ActionKey size="sm" label={root === null ? "Choose…" : "Change…"} onClick={choose} />
            <ActionKey
              size="sm"
              icon="rescan"
              label={scanning ? "Scanning" : "Rescan"}
              busy={scanning}
              disabled={root === null || scanning}
              onClick={scan}
            />
          </div>
        </div>
      </section>
      <section className="settings-row">
        <div className="settings-label">RECORDINGS</div>
        <div className="settings-body">
          <div className="settings-path" title={recordings ?? undefined}>
            <Icon name="folder" />
            <span>{recordings === null ? "…" : home_path(recordings)}</span>
          </div>
          <div className="settings-keys">
            <ActionKey
              size="sm"
              icon="finder"
              label="Show in Files"
              disabled={recordings === null}
              onClick={() => recordings !== null && reveal(recordings).catch(failed)}
            />
          </div>
        </div>
      </section>
      <section className="settings-row">
        <div className="settings-label">APPEARANCE</div>
        <div className="settings-body">
          <div className="segmented" role="radiogroup" aria-label="Appearance">
            {APPEARANCES.map(({ mode, label }) => (
              <button
                key={mode}
                type="button"
                role="radio"
                aria-checked={appearance === mode}
                className={appearance === mode ? "segment on" : "segment"}
                onClick={() => pick(mode)}
              >
                <AppearanceIcon mode={mode} />
                <span>{label}</span>
              </button>
            ))}
          </div>
        </div>
      </section>
      <section className="settings-row">
        <div className="settings-label">PLAYBACK</div>
        <div className="settings-body">
          <button
            type="button"
            role="switch"
            aria-checked={prefs.autoNext}
            className={prefs.autoNext ? "switch on" : "switch"}
            onClick={() => onPrefs({ ...prefs, autoNext: !prefs.autoNext })}
          >
            <span className="switch-track">
              <span className="switch-knob" />
            </span>
            <span>Play the next track when one ends</span>
          </button>
        </div>
      </section>
      <footer className="settings-foot">
        <div className="doto settings-version">{VERSION_LINE}</div>
        <div className="settings-credit">{CREDIT_LINE}</div>
      </footer>
    </Sheet>
  );
}
