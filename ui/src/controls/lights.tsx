// Lights and readouts: the LED, the LED meter, the dot progress and the eq icon. Each is memoised
// so that a value fed many times a second re-renders only the light it reaches.
import { memo, useEffect, useState, type CSSProperties } from "react";

export const clamp01 = (v: number): number =>
  Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;

export interface LedProps {
  on: boolean;
  // The lit colour; the accent colour when absent.
  color?: string | undefined;
  title?: string;
  className?: string;
}

export const Led = memo(function Led({ on, color, title, className }: LedProps) {
  const style = color === undefined ? undefined : ({ "--led": color } as CSSProperties);
  const names = ["led", on ? "on" : "", className ?? ""].filter(Boolean).join(" ");
  return <span className={names} style={style} title={title} aria-hidden={title === undefined} />;
});

// How many of a meter's LEDs a value lights: round(clamp(value) × leds), none without a value.
export function lit_count(value: number | null, leds: number): number {
  return value === null ? 0 : Math.round(clamp01(value) * leds);
}

export type MeterLedState = "off" | "on" | "hot" | "clip";

// Each LED's state: LED i is lit when i < lit, and lit ones from leds - hot on are hot. With
// `clip` the last LED is the clip light and the `hot` ones sit just below it.
export function meter_leds(
  value: number | null,
  hot: number,
  leds = 16,
  clip = false,
): MeterLedState[] {
  const lit = lit_count(value, leds);
  const top = clip ? leds - 1 : leds;
  return Array.from({ length: leds }, (_, i) => {
    if (i >= lit) return "off";
    if (i >= top) return "clip";
    return i >= top - hot ? "hot" : "on";
  });
}

export interface LedMeterProps {
  label?: string;
  value: number | null;
  // How many of the top LEDs are drawn in the warning colour.
  hot?: number;
  leds?: number;
  clip?: boolean;
  readout?: string;
  className?: string;
}

export const LedMeter = memo(function LedMeter({
  label,
  value,
  hot = 0,
  leds = 16,
  clip = false,
  readout,
  className,
}: LedMeterProps) {
  const states = meter_leds(value, hot, leds, clip);
  return (
    <div className={className === undefined ? "meter" : `meter ${className}`}>
      {label !== undefined && <span className="meter-label">{label}</span>}
      <span
        className="meter-leds"
        role="meter"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={leds}
        aria-valuenow={lit_count(value, leds)}
      >
        {states.map((s, i) => (
          <span key={i} className={`mled ${s}`} />
        ))}
      </span>
      {readout !== undefined && <span className="meter-readout">{readout}</span>}
    </div>
  );
});

// A source of values that a light follows by itself: called with a listener, it returns the
// function that stops the listening.
export type Feed<T> = (listener: (value: T) => void) => () => void;

export interface LiveLedMeterProps extends Omit<LedMeterProps, "value" | "readout"> {
  feed: Feed<number | null>;
  readout?: (value: number | null) => string;
}

// An LED meter fed straight from its source ("level" events, say): each value re-renders this
// meter only, never the view around it.
export function LiveLedMeter({ feed, readout, ...props }: LiveLedMeterProps) {
  const [value, set_value] = useState<number | null>(null);
  useEffect(() => feed(set_value), [feed]);
  return <LedMeter {...props} value={value} readout={readout?.(value)} />;
}

export interface DotProgressProps {
  progress: number;
  dots?: number;
  className?: string;
}

export const DotProgress = memo(function DotProgress({
  progress,
  dots = 40,
  className,
}: DotProgressProps) {
  const lit = Math.round(clamp01(progress) * dots);
  return (
    <span
      className={className === undefined ? "dots" : `dots ${className}`}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={dots}
      aria-valuenow={lit}
    >
      {Array.from({ length: dots }, (_, i) => (
        <span key={i} className={i < lit ? "dot on" : "dot"} />
      ))}
    </span>
  );
});

export const EqIcon = memo(function EqIcon({ playing }: { playing: boolean }) {
  return (
    <span
      className={playing ? "eq playing" : "eq"}
      role="img"
      aria-label={playing ? "Playing" : "Paused"}
    >
      <span />
      <span />
      <span />
    </span>
  );
});
