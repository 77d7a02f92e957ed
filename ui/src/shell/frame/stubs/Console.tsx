// Stand-in for the console: the deck track and the running position.
import { usePage, usePosition } from "../../page";

function Elapsed() {
  const p = usePosition();
  const t = Math.max(0, Math.floor(p));
  return (
    <span className="elapsed" data-position={p.toFixed(2)}>
      {Math.floor(t / 60)}:{String(t % 60).padStart(2, "0")}
    </span>
  );
}

export function Console() {
  const { derived, state } = usePage();
  const t = derived.deck.track;
  return (
    <section className="stub-console" aria-label="Console">
      <div className="now">
        <div className="title">{t?.title ?? "No track"}</div>
        <div className="artist">{state.player.error ?? t?.artist ?? ""}</div>
      </div>
      <Elapsed />
    </section>
  );
}
