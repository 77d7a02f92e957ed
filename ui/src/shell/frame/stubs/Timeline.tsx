// Stand-in for the timeline panel: the placed clips in order.
import { usePage } from "../../page";

export function TimelinePanel() {
  const { derived } = usePage();
  return (
    <section className="stub-timeline" aria-label="Timeline">
      {derived.view.placement?.clips.map((c) => (
        <span key={c.index} className="clip">
          {c.track.title}
        </span>
      ))}
    </section>
  );
}
