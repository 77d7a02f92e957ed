// The inspector: the selected track as a deck shows it, with its comment, cues, meters, rating,
// tracks to browse on to and its tags. Empty with no track selected.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { set_notes, set_rating, set_tag } from "../bridge/commands";
import type { Cues, TrackInfo } from "../bridge/records";
import { dynamics as envelope_dynamics, key_colour } from "../mix/mix";
import { Browse, type BrowseTab } from "./Browse";
import { Comment } from "./Comment";
import { CommentSaver } from "./comment";
import { DeckRow, Meter, RatingFader } from "./Deck";
import type { CueAction } from "./deck";
import * as meter from "./meters";
import { TagTray } from "./Tags";
import { KEY_UNCLEAR, screen, tempo_index, type TempoIndex } from "./texts";
import "./inspector.css";

export interface InspectorActions {
  // Toggles the player for the loaded track, else plays this one.
  play: (track: TrackInfo) => void;
  press_cue: (track: TrackInfo, slot: number, action: CueAction) => void;
  jump: (id: number) => void;
  set_browse: (tab: BrowseTab) => void;
  reload: () => Promise<void>;
  error: (text: string) => void;
  // Saves the comment, shown at once (a refusal shows its text and takes it back); without it
  // the comment shows once the library is read again.
  save_notes?: (id: number, text: string) => Promise<boolean>;
}

export interface InspectorProps {
  track: TrackInfo | null;
  present: readonly TrackInfo[];
  // The same tracks by id, when the caller keeps them so (else made here).
  presentById?: ReadonlyMap<number, TrackInfo>;
  cues: Cues;
  envelope: readonly number[] | null;
  loaded: boolean;
  playing: boolean;
  customTags: readonly string[];
  floor: number;
  energy: ReadonlyMap<number, number>;
  browse: BrowseTab;
  // The embedding models could not be had (the settings sheet says how to mend it).
  modelsMissing?: boolean;
  actions: InspectorActions;
  saver?: CommentSaver;
}

const text_of = (reason: unknown) => (typeof reason === "string" ? reason : String(reason));

// Saves of the comment outlive the inspector's fields; they use the latest inspector's actions.
let latest: InspectorActions | null = null;
const shared_saver = new CommentSaver(async (id, text) => {
  if (latest?.save_notes !== undefined) return latest.save_notes(id, text);
  try {
    await set_notes(id, text);
  } catch (reason) {
    latest?.error(text_of(reason));
    return false;
  }
  await latest?.reload();
  return true;
});

export function Inspector(props: InspectorProps) {
  const { track, actions } = props;
  latest = actions;
  const saver = props.saver ?? shared_saver;
  const act = useRef(actions);
  act.current = actions;

  const given = props.presentById;
  const presentById = useMemo(() => given ?? new Map(props.present.map((t) => [t.id, t])), [given, props.present]);
  const lastTempo = useRef<{ present: readonly TrackInfo[]; index: TempoIndex } | undefined>(undefined);
  // Made when the mix tab first asks for it: the sound tab, and a page starting up, never need
  // the sort of the whole library.
  const tempo = useMemo(() => {
    let index: TempoIndex | undefined;
    return () => {
      if (index === undefined) {
        index = tempo_index(props.present, lastTempo.current, presentById);
        lastTempo.current = { present: props.present, index };
      }
      return index;
    };
  }, [props.present, presentById]);

  // What the page shows at once after a toggle or a rating, until the reload brings the
  // catalogue's value (or a refusal takes it back).
  const [tagsShown, set_tags_shown] = useState<{ id: number; base: readonly string[]; tags: string[] } | null>(null);
  const [ratingShown, set_rating_shown] = useState<{ id: number; base: number | null; value: number | null } | null>(null);
  const tags =
    track !== null && tagsShown !== null && tagsShown.id === track.id && tagsShown.base === track.tags
      ? tagsShown.tags
      : (track?.tags ?? []);
  const rating =
    track !== null && ratingShown !== null && ratingShown.id === track.id && ratingShown.base === track.rating
      ? ratingShown.value
      : (track?.rating ?? null);

  const id = track?.id ?? null;
  const toggle_tag = useCallback(
    (tag: string, on: boolean) => {
      if (track === null) return;
      const now = tags.filter((t) => t !== tag);
      const next = on ? [...now, tag].sort() : now;
      set_tags_shown({ id: track.id, base: track.tags, tags: next });
      set_tag(track.id, tag, on).then(
        () => act.current.reload(),
        (reason) => {
          set_tags_shown(null);
          act.current.error(text_of(reason));
          return act.current.reload();
        },
      );
    },
    [track, tags],
  );
  const rate = useCallback(
    (value: number) => {
      if (track === null) return;
      const r = value === 0 ? null : value;
      set_rating_shown({ id: track.id, base: track.rating, value: r });
      set_rating(track.id, r).then(
        () => act.current.reload(),
        (reason) => {
          set_rating_shown(null);
          act.current.error(text_of(reason));
          return act.current.reload();
        },
      );
    },
    [track],
  );
  useEffect(() => {
    set_tags_shown(null);
    set_rating_shown(null);
  }, [id]);

  const on_tab = useCallback((tab: BrowseTab) => act.current.set_browse(tab), []);
  const on_jump = useCallback((to: number) => act.current.jump(to), []);

  const dyn = useMemo(() => envelope_dynamics(props.envelope), [props.envelope]);

  if (track === null) return <aside className="inspector empty" aria-label="Selected track" />;

  const s = screen(track, props.floor);
  const readings = [
    meter.quality(track),
    meter.level(track.lufs),
    meter.energy(props.energy.get(track.id) ?? null),
    meter.brightness(track.brightness),
    meter.dynamics(dyn),
  ];

  return (
    <aside className="inspector" aria-label="Selected track">
      <div className="ins-screen">
        <div className="ins-title">{s.title}</div>
        <div className="ins-artist">{s.artist}</div>
        {s.flag !== null && <div className="ins-flag">{s.flag}</div>}
        <div className="ins-readouts">
          <span className="ins-bpm">
            {s.bpm}
            <small>BPM</small>
          </span>
          <span
            className="ins-key"
            style={track.key === null ? undefined : { color: key_colour(track.key) }}
            title={s.unclear ? KEY_UNCLEAR : undefined}
          >
            {s.key}
            {s.unclear && <span className="ins-unclear">?</span>}
          </span>
        </div>
        <Comment key={track.id} trackId={track.id} notes={track.notes} saver={saver} />
      </div>

      <DeckRow
        cues={props.cues}
        loaded={props.loaded}
        playing={props.playing}
        onPlay={() => act.current.play(track)}
        onCue={(slot, action) => act.current.press_cue(track, slot, action)}
      />

      <div className="ins-meters">
        {readings.map((r) => (
          <Meter key={r.label} reading={r} />
        ))}
        <RatingFader rating={rating} onRate={rate} />
      </div>

      <Browse
        track={track}
        tempo={tempo}
        presentById={presentById}
        floor={props.floor}
        tab={props.browse}
        onTab={on_tab}
        onJump={on_jump}
        modelsMissing={props.modelsMissing ?? false}
      />

      <TagTray tags={tags} customTags={props.customTags} onToggle={toggle_tag} />
    </aside>
  );
}
