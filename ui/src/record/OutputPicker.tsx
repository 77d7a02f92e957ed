// The strip's audio output picker: the devices the player can play on, the saved choice applied
// once at start-up, and the output's level on a 10-LED meter inside the button.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { audio_outputs, set_audio_output } from "../bridge/commands";
import { hold, on_level } from "../bridge/events";
import type { AudioOutputs } from "../bridge/records";
import { LiveLedMeter, Picker, clamp01, type Feed, type PickerGroup } from "../controls";
import { usePageController, usePageValue } from "../shell";
import { SpeakerIcon } from "./icons";

export const OUTPUT_LEDS = 10;

// The level a step of the meter at a time, so a level that lights the same LEDs as the one
// before changes nothing and renders nothing.
const level_feed: Feed<number | null> = (listener) =>
  hold(on_level((level) => listener(Math.round(clamp01(level) * OUTPUT_LEDS) / OUTPUT_LEDS)));

export function OutputPicker() {
  const page = usePageController();
  const saved = usePageValue((s) => s.state.prefs.output);
  const playing_on = usePageValue((s) => s.state.player.output);
  const [outputs, set_outputs] = useState<AudioOutputs | null>(null);
  const live = useRef(true);

  const refresh = useCallback(() => {
    audio_outputs().then(
      (list) => {
        if (live.current) set_outputs(list);
      },
      (reason: unknown) => page.toast(String(reason), true),
    );
  }, [page]);

  // Once, however often the effect runs: the saved choice goes to the player at start-up.
  const shown = useRef(false);
  useEffect(() => {
    live.current = true;
    if (!shown.current) {
      shown.current = true;
      const output = page.state.prefs.output;
      if (output !== undefined) {
        set_audio_output(output).catch((reason: unknown) => page.toast(String(reason), true));
      }
      refresh();
    }
    return () => {
      live.current = false;
    };
  }, [page, refresh]);

  const groups = useMemo<PickerGroup[]>(
    () => [{ options: (outputs?.devices ?? []).map((name) => ({ value: name })) }],
    [outputs],
  );

  const choose = (value: string) => {
    const name = value === "" ? null : value;
    page.set_prefs({ output: name ?? undefined });
    set_audio_output(name).catch((reason: unknown) => page.toast(String(reason), true));
  };

  return (
    <Picker
      label="Audio output"
      allLabel="System default"
      icon={<SpeakerIcon />}
      value={saved ?? ""}
      display={playing_on ?? outputs?.current ?? "…"}
      groups={groups}
      onOpen={refresh}
      onChange={choose}
      className="out-picker"
    >
      <LiveLedMeter feed={level_feed} leds={OUTPUT_LEDS} hot={2} clip className="out-meter" />
    </Picker>
  );
}
