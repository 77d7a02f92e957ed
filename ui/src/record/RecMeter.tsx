// A meter of the input's channels, fed straight from "rec-levels": thirty events a second
// re-render this meter alone, and only when its count of lit LEDs changes.
import { memo, useEffect, useState } from "react";
import { hold, on_rec_levels } from "../bridge/events";
import { LedMeter, lit_count } from "../controls";
import { meter_level } from "./record";

// Every meter of the sheet: the last LED clips, the two below it are hot.
const HOT = 2;

export interface RecMeterProps {
  // The input channels it follows (0-based); it shows the loudest.
  channels: readonly number[];
  leds: number;
  // Off while no input is open: nothing is listened to and nothing is lit.
  active: boolean;
  label?: string;
  readout?: string;
  className?: string;
}

function same(a: RecMeterProps, b: RecMeterProps): boolean {
  return (
    a.leds === b.leds &&
    a.active === b.active &&
    a.label === b.label &&
    a.readout === b.readout &&
    a.className === b.className &&
    a.channels.length === b.channels.length &&
    a.channels.every((c, i) => c === b.channels[i])
  );
}

export const RecMeter = memo(function RecMeter({
  channels,
  leds,
  active,
  label,
  readout,
  className,
}: RecMeterProps) {
  const [lit, set_lit] = useState(0);
  const key = channels.join(",");
  useEffect(() => {
    set_lit(0);
    if (!active) return;
    const followed = key === "" ? [] : key.split(",").map(Number);
    return hold(
      on_rec_levels((levels) =>
        set_lit(Array.isArray(levels) ? lit_count(meter_level(levels, followed), leds) : 0),
      ),
    );
  }, [key, active, leds]);
  return (
    <LedMeter
      label={label}
      value={lit / leds}
      hot={HOT}
      leds={leds}
      clip
      readout={readout}
      className={className}
    />
  );
}, same);
