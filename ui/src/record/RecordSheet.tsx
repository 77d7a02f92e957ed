// The record sheet: which input and which stereo pair of it, the meters, the take's time, size,
// clipping and losses, and the key that starts and stops a take. The recorder does the work; the
// sheet follows its "recorder" status (kept by the page) and its "rec-levels" meters. An input is
// open only while the sheet is: it opens one when shown and closes it when it goes (the recorder
// keeps a running take's input).
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  record_close,
  record_inputs,
  record_open,
  record_start,
  record_stop,
  reveal,
} from "../bridge/commands";
import type { InputDevice, Take } from "../bridge/records";
import { ActionKey, MetalPlayButton, Picker, Sheet, type PickerGroup } from "../controls";
import { take_size, take_time } from "../format";
import { usePageController, usePageValue, useRecorder, type PageController } from "../shell";
import { MicrophoneIcon } from "./icons";
import {
  format_text,
  has_pairs,
  input_label,
  input_to_open,
  lost_text,
  pair_channels,
  pair_count,
  pair_label,
  pair_to_use,
  side_channels,
  take_file_text,
  take_name,
} from "./record";
import { RecMeter } from "./RecMeter";

export const SHEET_WIDTH = 560;
const SIDE_LEDS = 16;
const PAIR_LEDS = 8;

const refused = (page: PageController) => (reason: unknown) => page.toast(String(reason), true);

interface PairKeyProps {
  pair: number;
  on: boolean;
  active: boolean;
  disabled: boolean;
  onPress: (pair: number) => void;
}

const PairKey = memo(function PairKey({ pair, on, active, disabled, onPress }: PairKeyProps) {
  return (
    <button
      type="button"
      className={on ? "rec-pair on" : "rec-pair"}
      aria-pressed={on}
      disabled={disabled}
      onClick={() => onPress(pair)}
    >
      <span className="rec-pair-label">{pair_label(pair)}</span>
      <RecMeter channels={pair_channels(pair)} leds={PAIR_LEDS} active={active} className="rec-pair-meter" />
    </button>
  );
});

function TakeScreen(props: {
  take: Take | null;
  rate: number;
  left: readonly number[];
  right: readonly number[];
  active: boolean;
}) {
  const { take, rate, left, right, active } = props;
  const clipped = take !== null && take.clipped > 0;
  return (
    <div className="rec-screen display">
      <div className="rec-sides">
        <RecMeter label="L" channels={left} leds={SIDE_LEDS} active={active} readout={clipped ? "CLIP" : ""} className="rec-side" />
        <RecMeter label="R" channels={right} leds={SIDE_LEDS} active={active} readout="" className="rec-side" />
      </div>
      <div className="rec-take">
        <div className="rec-time" role="timer" aria-label="Take time">
          {take_time(take?.seconds ?? 0)}
        </div>
        <div className="rec-size dim">{take !== null ? take_size(take.bytes) : (format_text(rate) ?? "")}</div>
      </div>
      {take !== null && <div className="rec-file">{take_file_text(take.path)}</div>}
    </div>
  );
}

function RecordBody() {
  const page = usePageController();
  const recorder = useRecorder();
  const prefs = usePageValue((s) => s.state.prefs);
  const [inputs, set_inputs] = useState<InputDevice[]>([]);
  const live = useRef(true);

  // The list as the back end has it now; a failure keeps the list shown.
  const load_inputs = useCallback(async (): Promise<InputDevice[] | null> => {
    try {
      const list = await record_inputs();
      if (live.current) set_inputs(list);
      return list;
    } catch (reason) {
      if (live.current) page.toast(String(reason), true);
      return null;
    }
  }, [page]);

  // Shown: list the inputs and open the one to use (unless a take runs); gone: close it again.
  useEffect(() => {
    // This showing's own flag: a list that arrives after it ended opens nothing.
    let showing = true;
    live.current = true;
    void load_inputs().then((list) => {
      if (!showing || page.recorder.get()?.recording === true) return;
      record_open(input_to_open(list ?? [], page.state.prefs.recInput)).catch(refused(page));
    });
    return () => {
      showing = false;
      live.current = false;
      record_close().catch(refused(page));
    };
  }, [page, load_inputs]);

  const open = recorder?.input ?? null;
  const channels = recorder?.channels ?? 0;
  const rate = recorder?.rate ?? 0;
  const recording = recorder?.recording === true;
  const take = recorder?.take ?? null;
  const pair = pair_to_use(prefs.recPair, channels);
  const { left, right } = useMemo(() => side_channels(pair, channels), [pair, channels]);

  const groups = useMemo<PickerGroup[]>(
    () => [{ options: inputs.map((i) => ({ value: i.name, label: input_label(i) })) }],
    [inputs],
  );

  const choose_input = (name: string) => {
    page.set_prefs({ recInput: name, recPair: 0 });
    record_open(name).catch(refused(page));
  };

  const choose_pair = useCallback(
    (i: number) => {
      const input = page.recorder.get()?.input;
      page.set_prefs({ ...(input == null ? {} : { recInput: input }), recPair: i });
    },
    [page],
  );

  const start = () => {
    record_start(take_name(new Date()), pair).catch(refused(page));
  };
  const stop = () => {
    record_stop().catch(refused(page));
  };

  return (
    <div className="rec-body">
      <div className="rec-row">
        <span className="rec-label">INPUT</span>
        <Picker
          label="Input"
          noAll
          icon={<MicrophoneIcon />}
          value={open ?? ""}
          display={open ?? "…"}
          groups={groups}
          onOpen={() => void load_inputs()}
          onChange={choose_input}
          disabled={recording}
          className="rec-input"
        />
      </div>
      {open !== null && has_pairs(channels) && (
        <div className="rec-row">
          <span className="rec-label">CHANNELS</span>
          <div className="rec-pairs">
            {Array.from({ length: pair_count(channels) }, (_, i) => (
              <PairKey key={i} pair={i} on={i === pair} active disabled={recording} onPress={choose_pair} />
            ))}
          </div>
        </div>
      )}
      <TakeScreen take={take} rate={rate} left={left} right={right} active={open !== null} />
      {recorder?.error != null && (
        <p className="rec-error" role="alert">
          {recorder.error}
        </p>
      )}
      {take !== null && take.dropped > 0 && <p className="rec-error">{lost_text(take.dropped, rate)}</p>}
      <div className="rec-actions">
        {!recording && take !== null && (
          <ActionKey size="sm" icon="finder" label="SHOW IN FILES" onClick={() => void reveal(take.path).catch(refused(page))} />
        )}
        <span className="rec-spacer" />
        <MetalPlayButton
          state={recording ? "playing" : "idle"}
          size={56}
          labels={{ active: "Stop recording", rest: "Start recording" }}
          disabled={open === null}
          onClick={recording ? stop : start}
          className={recording ? "rec-button recording" : "rec-button"}
        >
          <span className={recording ? "rec-glyph stop" : "rec-glyph"} />
        </MetalPlayButton>
      </div>
    </div>
  );
}

export function RecordSheet() {
  const page = usePageController();
  const shown = usePageValue((s) => s.state.sheets.record);
  if (!shown) return null;
  return (
    <Sheet label="Record" title="Record" width={SHEET_WIDTH} onClose={() => page.close_sheet("record")} className="rec-sheet">
      <RecordBody />
    </Sheet>
  );
}
