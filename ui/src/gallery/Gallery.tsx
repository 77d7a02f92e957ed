// Every shared control in each of its states, and the settings sheet, drawn with the library the
// page is shown with: for screenshots of both themes, reached by no control.
import { useEffect, useMemo, useState, type CSSProperties } from "react";
import { library_state } from "../bridge/commands";
import type { LibraryState, TrackInfo } from "../bridge/records";
import {
  ActionKey,
  ContextMenu,
  CopyButton,
  DotProgress,
  EqIcon,
  ICON_NAMES,
  Icon,
  Led,
  LedMeter,
  MetalPlayButton,
  NameInput,
  Picker,
  Toast,
  show,
  type MenuItem,
  type PickerGroup,
} from "../controls";
import {
  clock,
  count,
  cue_time,
  day,
  export_size,
  home_path,
  length,
  rating,
  take_size,
  take_time,
} from "../format";
import { read_prefs, write_prefs, type Prefs } from "../prefs/prefs";
import { SettingsSheet } from "../settings";
import { follow_theme } from "../theme/theme";
import { gallery_settings_open } from "./wanted";
import "./gallery.css";

const CUE_COLOURS = ["#ff4b3a", "#ffae1a", "#34e07f", "#3aa0ff"];

function Row({ name, children }: { name: string; children: React.ReactNode }) {
  return (
    <section className="gallery-row">
      <div className="gallery-name">{name}</div>
      <div className="gallery-items">{children}</div>
    </section>
  );
}

const uniq = (values: (string | null)[]) =>
  [...new Set(values.filter((v): v is string => v !== null && v !== ""))].sort();

export function Gallery() {
  const [state, set_state] = useState<LibraryState | null>(null);
  const [prefs, set_prefs] = useState<Prefs>(read_prefs);
  const [settings, set_settings] = useState(gallery_settings_open);
  const [style, set_style] = useState("");
  const [tags, set_tags] = useState<string[]>([]);

  useEffect(() => follow_theme(prefs.theme ?? "auto"), [prefs.theme]);
  useEffect(() => {
    void library_state().then(set_state);
  }, []);
  useEffect(() => {
    if (state === null) return;
    const first = state.tracks[0];
    if (first !== undefined)
      show(`Added ${first.title} to ${state.crates[0]?.name ?? "the crate"}`);
    document.body.dataset.loaded = "true";
  }, [state]);

  const tracks = useMemo(() => state?.tracks ?? [], [state]);
  const genres = uniq(tracks.map((t) => t.genre));
  const styles = uniq(tracks.flatMap((t) => t.styles));
  const tag_names = uniq(tracks.flatMap((t) => t.tags));
  const keys = uniq(tracks.map((t) => t.key));
  const crates = state?.crates ?? [];
  const first: TrackInfo | undefined = tracks[0];
  const second: TrackInfo | undefined = tracks[1] ?? first;

  const genre_groups: PickerGroup[] = [
    { label: "GENRE", columns: 2, options: genres.map((g) => ({ value: g })) },
  ];
  const style_groups: PickerGroup[] = [
    { label: "STYLES", columns: 2, options: styles.map((s) => ({ value: s })) },
    {
      label: "KEY",
      columns: 3,
      options: keys.map((k, i) => ({
        value: k,
        disabled: i === 1,
        led: `hsl(${(i * 47) % 360} 75% 68%)`,
      })),
    },
  ];
  const tag_groups: PickerGroup[] = [
    { options: tag_names.map((t) => ({ value: t, led: "var(--accent)" })) },
  ];
  const menu: MenuItem[] = [
    { head: crates[0]?.name.toUpperCase() ?? "CRATE" },
    { label: "Rename", icon: "rename", run: () => {} },
    { label: "Export to USB…", icon: "usb", run: () => {} },
    { label: "Archive", icon: "archive", run: () => {} },
    { head: "" },
    { head: "ADD TO CRATE" },
    ...crates
      .slice(0, 2)
      .map((c, i) => ({ label: c.name, on: i === 0, led: "#34e07f", run: () => {} })),
    { head: "" },
    { label: "Delete", icon: "trash", danger: "Click again to delete", run: () => {} },
  ];

  const store = (next: Prefs) => {
    set_prefs(next);
    write_prefs(next);
  };

  if (state === null) return null;
  return (
    <main className="gallery">
      <header className="gallery-head">
        <span className="doto gallery-brand">TAVIK</span>
        <span className="mono-label">{home_path(state.root ?? "")}</span>
        <span className="mono-label">{count(tracks.length, "track")}</span>
        <ActionKey size="sm" icon="more" label="Settings" onClick={() => set_settings(true)} />
      </header>
      <div className="gallery-grid">
        <div className="gallery-col">
          <Row name="Keycaps">
            <ActionKey icon="rescan" label="Rescan" />
            <ActionKey icon="target" label="Target" on />
            <ActionKey icon="rescan" label="Scanning" busy disabled />
            <ActionKey icon="usb" label="Export" disabled />
            <ActionKey size="sm" icon="finder" label="SHOW IN FILES" />
            <ActionKey size="sm" label="Click again to delete" armed />
            <ActionKey icon="more" aria-label="More" />
            <ActionKey size="sm" icon="plus" label="New crate" reveal />
            <ActionKey size="lg" icon="play" label="Play set" />
            <CopyButton
              text={tracks.map((t, i) => `${i + 1}. ${t.artist} - ${t.title}`).join("\n")}
              label="Copy tracklist"
            />
          </Row>
          <Row name="Pickers">
            <Picker
              label="GENRE"
              value={genres[0] ?? ""}
              groups={genre_groups}
              onChange={() => {}}
            />
            <Picker
              label="KEY"
              value={keys[0] ?? ""}
              groups={style_groups}
              onChange={() => {}}
              doto
            />
            <Picker
              label="VIEW"
              value="List"
              noAll
              groups={[{ options: [{ value: "List" }, { value: "Canvas", disabled: true }] }]}
              onChange={() => {}}
            />
            <Picker
              label="TAGS"
              value=""
              selected={tags}
              display={tags.length === 0 ? undefined : count(tags.length, "tag")}
              groups={tag_groups}
              onChange={(v) =>
                set_tags(
                  v === "" ? [] : tags.includes(v) ? tags.filter((t) => t !== v) : [...tags, v],
                )
              }
            />
            <Picker label="STYLE" value="" groups={[]} noAll disabled onChange={() => {}} />
          </Row>
          <Row name="Open picker">
            <div className="gallery-open-picker">
              <Picker
                label="STYLE"
                value={style || (styles[1] ?? "")}
                groups={style_groups}
                onChange={set_style}
                startOpen={!settings}
              />
            </div>
          </Row>
          <Row name="Name field">
            <div className="gallery-name-field">
              <NameInput
                initial={crates[0]?.name ?? ""}
                placeholder="Crate name"
                onDone={() => {}}
              />
            </div>
            <div className="gallery-name-field">
              <NameInput placeholder="Folder name" nested onDone={() => {}} />
            </div>
          </Row>
        </div>
        <div className="gallery-col">
          <Row name="LEDs">
            <Led on={false} />
            <Led on />
            <Led on color="#ff4b3a" title={`Flagged: ${first?.flag ?? "check"}`} />
            <Led on color="#2FBF6B" />
            <Led on className="clip" />
            <EqIcon playing />
            <EqIcon playing={false} />
          </Row>
          <Row name="Meters">
            <div className="gallery-meters">
              <LedMeter
                label="QUALITY"
                value={
                  (first?.cutoffHz ?? 0) >= 20000 ? 1 : ((first?.cutoffHz ?? 14000) - 14000) / 6000
                }
                hot={0}
                readout={`${Math.round((first?.cutoffHz ?? 0) / 100) / 10}k`}
              />
              <LedMeter label="LEVEL" value={1} hot={3} readout="0 dB" />
              <LedMeter
                label="ENERGY"
                value={first?.arousal ?? 0.8}
                hot={3}
                readout={String(Math.round((first?.arousal ?? 0.8) * 100))}
              />
              <LedMeter
                label="BRIGHT"
                value={second?.bright ?? null}
                readout={second?.bright == null ? "–" : String(Math.round(second.bright * 100))}
              />
              <LedMeter label="DYNAMICS" value={null} readout="–" />
              <LedMeter label="L" value={0.93} hot={2} leds={16} clip readout="CLIP" />
            </div>
          </Row>
          <Row name="Progress">
            <div className="display gallery-display">
              <DotProgress progress={0.35} />
              <div className="gallery-display-line">
                <DotProgress progress={12 / 32} dots={32} />
                <span className="dim">Writing 12 / 32</span>
              </div>
            </div>
          </Row>
          <Row name="Play buttons">
            <MetalPlayButton state="idle" />
            <MetalPlayButton state="cued" />
            <MetalPlayButton state="playing" />
            <MetalPlayButton state="cued" size={54} />
          </Row>
          <Row name="Hot cues">
            <div className="gallery-pads">
              {CUE_COLOURS.map((c, i) => (
                <button
                  key={c}
                  type="button"
                  className={i < 3 ? "pad set" : "pad"}
                  style={i < 3 ? ({ "--cue": c } as CSSProperties) : undefined}
                >
                  {i < 3 ? cue_time(((first?.duration ?? 300) * (i + 1)) / 5) : String(i + 1)}
                </button>
              ))}
            </div>
          </Row>
          <Row name="Display">
            <div className="display gallery-display">
              <div className="doto gallery-readout">{first?.bpm?.toFixed(2) ?? "–"}</div>
              <div className="gallery-display-line">
                <span style={{ color: "hsl(40 var(--key-s) var(--key-l))" }}>
                  {first?.key ?? "–"}
                </span>
                <span className="dim">{length(first?.duration ?? 0)}</span>
                <span className="dim">{rating(first?.rating ?? 0)}</span>
              </div>
              <div className="gallery-display-line">
                <span>{first?.title}</span>
                <span className="dim">{first?.artist}</span>
              </div>
            </div>
          </Row>
          <Row name="Formats">
            <div className="gallery-formats mono">
              <span>{clock(first?.duration ?? 0)}</span>
              <span>{take_time(5412)}</span>
              <span>{export_size(tracks.reduce((n, t) => n + t.size, 0))}</span>
              <span>{take_size(1.05e9)}</span>
              <span>{day("2026-06-28")}</span>
              <span>{count(crates.length, "crate")}</span>
            </div>
          </Row>
          <Row name="Icons">
            <div className="gallery-icons">
              {ICON_NAMES.map((n) => (
                <span key={n} title={n}>
                  <Icon name={n} />
                </span>
              ))}
            </div>
          </Row>
          <Row name="Toast">
            <div className="toast error gallery-toast">{`cannot reach ${home_path(state.root ?? "")}`}</div>
          </Row>
        </div>
      </div>
      {!settings && (
        <ContextMenu x={window.innerWidth - 240} y={96} items={menu} onClose={() => {}} />
      )}
      <Toast />
      <SettingsSheet
        open={settings}
        onClose={() => set_settings(false)}
        busy={null}
        root={state.root}
        tracks={tracks}
        prefs={prefs}
        onPrefs={store}
      />
    </main>
  );
}
