import { act } from "react";
import { describe, expect, it } from "vitest";
import {
  ActionKey,
  DotProgress,
  EqIcon,
  ICON_NAMES,
  Icon,
  Led,
  LedMeter,
  LiveLedMeter,
  MetalPlayButton,
  meter_leds,
} from "../../../src/controls";
import { mount, q, qa } from "./mount";

const summary = (states: string[]) => ({
  on: states.filter((s) => s === "on").length,
  hot: states.filter((s) => s === "hot").length,
  clip: states.filter((s) => s === "clip").length,
  first_off: states.indexOf("off"),
});

describe("LED meter", () => {
  it.each([
    { value: 1, hot: 3, lit: { on: 13, hot: 3, clip: 0, first_off: -1 } },
    { value: 0.8, hot: 3, lit: { on: 13, hot: 0, clip: 0, first_off: 13 } },
    { value: null, hot: 3, lit: { on: 0, hot: 0, clip: 0, first_off: 0 } },
    { value: -1, hot: 3, lit: { on: 0, hot: 0, clip: 0, first_off: 0 } },
    { value: 2, hot: 3, lit: { on: 13, hot: 3, clip: 0, first_off: -1 } },
    { value: NaN, hot: 3, lit: { on: 0, hot: 0, clip: 0, first_off: 0 } },
    { value: 0.5, hot: 0, lit: { on: 8, hot: 0, clip: 0, first_off: 8 } },
  ])("value $value with $hot hot lights $lit", ({ value, hot, lit }) => {
    const states = meter_leds(value, hot);
    expect(states).toHaveLength(16);
    expect(summary(states)).toEqual(lit);
    mount(<LedMeter label="LEVEL" value={value} hot={hot} readout="–" />);
    expect(qa(".mled").map((l) => l.className.replace("mled ", ""))).toEqual(states);
    expect(q(".meter-readout").textContent).toBe("–");
  });

  it("draws the last LED as clip on a short meter", () => {
    expect(meter_leds(1, 2, 10, true)).toEqual([...Array(7).fill("on"), "hot", "hot", "clip"]);
  });
});

describe("other lights", () => {
  it.each([
    { progress: 0.5, dots: undefined, lit: 20, count: 40 },
    { progress: 0.5, dots: 32, lit: 16, count: 32 },
    { progress: 1.7, dots: 32, lit: 32, count: 32 },
    { progress: -0.2, dots: 32, lit: 0, count: 32 },
    { progress: 0.51, dots: 40, lit: 20, count: 40 },
  ])(
    "dot progress $progress of $dots lights $lit from the left",
    ({ progress, dots, lit, count }) => {
      mount(<DotProgress progress={progress} dots={dots} />);
      const all = qa(".dot");
      expect(all).toHaveLength(count);
      expect(all.map((d) => d.classList.contains("on"))).toEqual(
        Array.from({ length: count }, (_, i) => i < lit),
      );
    },
  );

  it("an LED lit with a colour carries it for its glow", () => {
    mount(
      <>
        <Led on={false} />
        <Led on color="#123456" />
      </>,
    );
    const [off, on] = qa(".led");
    expect(off!.classList.contains("on")).toBe(false);
    expect(on!.classList.contains("on")).toBe(true);
    expect(on!.style.getPropertyValue("--led")).toBe("#123456");
  });

  it.each([
    { state: "playing", label: "Pause", icon: "pause" },
    { state: "cued", label: "Play", icon: "play" },
    { state: "idle", label: "Play", icon: "play" },
  ] as const)("the metal button $state reads $label", ({ state, label, icon }) => {
    mount(<MetalPlayButton state={state} />);
    const button = q("button.metal");
    expect(button.getAttribute("aria-label")).toBe(label);
    expect(button.classList.contains(state)).toBe(true);
    expect(button.style.getPropertyValue("--size")).toBe("56px");
    expect(button.querySelector(`[data-icon=${icon}]`)).not.toBeNull();
  });

  it.each([
    [true, "Playing"],
    [false, "Paused"],
  ])("the eq icon playing %s reads %s", (playing, label) => {
    mount(<EqIcon playing={playing} />);
    expect(q(".eq").getAttribute("aria-label")).toBe(label);
  });

  it("has the seventeen icons, each 13 px", () => {
    expect(ICON_NAMES).toEqual(
      "copy check match finder folder more rename archive unarchive trash move plus play pause usb target rescan".split(
        " ",
      ),
    );
    mount(
      <>
        {ICON_NAMES.map((n) => (
          <Icon key={n} name={n} />
        ))}
      </>,
    );
    for (const svg of qa("svg.icon"))
      expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(["13", "13"]);
  });

  it.each([
    { props: { busy: true, disabled: true }, classes: ["busy"], spin: true, disabled: true },
    { props: { disabled: true }, classes: [], spin: false, disabled: true },
    { props: { on: true }, classes: ["on"], spin: false, disabled: false },
    {
      props: { armed: true, size: "sm" as const },
      classes: ["armed", "key-sm"],
      spin: false,
      disabled: false,
    },
  ])("an action key $props", ({ props, classes, spin, disabled }) => {
    mount(<ActionKey icon="rescan" label="Rescan" {...props} />);
    const button = q<HTMLButtonElement>("button.key");
    for (const c of classes) expect(button.classList.contains(c)).toBe(true);
    expect(button.querySelector(".spin") !== null).toBe(spin);
    expect(button.disabled).toBe(disabled);
  });
});

describe("LiveLedMeter", () => {
  it("follows its feed by itself and stops listening when it goes", () => {
    const listeners = new Set<(v: number | null) => void>();
    const feed = (l: (v: number | null) => void) => (
      listeners.add(l),
      () => void listeners.delete(l)
    );
    let around = 0;
    function View() {
      around++;
      return (
        <LiveLedMeter
          label="LEVEL"
          feed={feed}
          hot={3}
          readout={(v) => (v === null ? "–" : v.toFixed(1))}
        />
      );
    }
    const view = mount(<View />);
    const lit = () => qa(".mled.on, .mled.hot").length;
    expect([lit(), q(".meter-readout").textContent]).toEqual([0, "–"]);
    for (const v of [0.5, 1, 0.25]) act(() => listeners.forEach((l) => l(v)));
    expect([lit(), q(".meter-readout").textContent]).toEqual([4, "0.3"]);
    expect(around).toBe(1);
    view.unmount();
    expect(listeners.size).toBe(0);
  });
});
