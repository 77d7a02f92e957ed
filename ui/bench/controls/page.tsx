// The controls benchmark's page: "?picker" draws a picker of 500 options (a large library's
// styles), "?meter" an LED meter fed 30 values a second beside a view that counts its own renders.
// Results are left on window.bench for the benchmark program to read.
import { useRef } from "react";
import { createRoot } from "react-dom/client";
import { LiveLedMeter, Picker, type Feed, type PickerGroup } from "../../src/controls";
import "../../src/styles/fonts";
import "../../src/styles/theme.css";

// Renders of the view are counted by the view; the meter's own updates by the changes they make
// to the document (a production build reports no render timings).
interface Bench {
  meter_changes: number;
  other_changes: number;
  view_renders: number;
}
const bench: Bench = { meter_changes: 0, other_changes: 0, view_renders: 0 };
(window as unknown as { bench: Bench }).bench = bench;

const STYLES: PickerGroup[] = [
  {
    label: "STYLES",
    columns: 2,
    options: Array.from({ length: 500 }, (_, i) => ({
      value: `Style ${String(i + 1).padStart(3, "0")}`,
    })),
  },
];

// 30 values a second, a slow sine.
const feed: Feed<number | null> = (listener) => {
  let t = 0;
  const timer = setInterval(() => listener(0.5 + 0.5 * Math.sin((t += 0.2))), 1000 / 30);
  return () => clearInterval(timer);
};

function MeterView() {
  const renders = useRef(0);
  renders.current += 1;
  bench.view_renders = renders.current;
  return (
    <div style={{ width: 320, padding: 40 }}>
      <div>LEVEL meter, {renders.current} renders of the view</div>
      <LiveLedMeter label="LEVEL" feed={feed} hot={3} />
    </div>
  );
}

const mode = new URLSearchParams(window.location.search);
const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    mode.has("meter") ? (
      <MeterView />
    ) : (
      <div style={{ padding: 40 }}>
        <Picker label="STYLE" value="" groups={STYLES} onChange={() => {}} />
      </div>
    ),
  );
}
// Counted from the first value on: one batch of changes per render that changed the meter.
new MutationObserver((records) => {
  const inside = records.some((r) => (r.target as Element).closest?.(".meter") != null);
  if (inside) bench.meter_changes += 1;
  if (records.some((r) => (r.target as Element).closest?.(".meter") == null))
    bench.other_changes += 1;
}).observe(document.body, {
  subtree: true,
  attributes: true,
  childList: true,
  characterData: true,
});
document.body.dataset.loaded = "true";
