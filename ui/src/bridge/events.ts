// One subscription per back-end event. Each resolves to an unsubscribe function; see `hold` for
// callers that may be torn down before it arrives.
import { backend, error_text, type Unlisten } from "./connection";
import type { EventName, EventPayloads, ExportDone, ExportProgress } from "./records";

type Handler<E extends EventName> = (payload: EventPayloads[E]) => void;

// Calling the result more than once unsubscribes once.
function once(unlisten: Unlisten): Unlisten {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    unlisten();
  };
}

export async function listen<E extends EventName>(event: E, handler: Handler<E>): Promise<Unlisten> {
  try {
    const unlisten = await backend().listen(event, (payload) =>
      handler(payload as EventPayloads[E]),
    );
    return once(unlisten);
  } catch (reason) {
    throw error_text(reason);
  }
}

export const on_library = (h: Handler<"library">) => listen("library", h);
export const on_player = (h: Handler<"player">) => listen("player", h);
export const on_level = (h: Handler<"level">) => listen("level", h);
export const on_spectrum = (h: Handler<"spectrum">) => listen("spectrum", h);
export const on_recorder = (h: Handler<"recorder">) => listen("recorder", h);
export const on_rec_levels = (h: Handler<"rec-levels">) => listen("rec-levels", h);
export const on_recordings = (h: Handler<"recordings">) => listen("recordings", h);
export const on_media = (h: Handler<"media">) => listen("media", h);

// Progress and summary of an export, subscribed together and unsubscribed together. If either
// subscription fails, the other is undone before the failure is passed on.
export async function on_export(
  progress: (payload: ExportProgress) => void,
  done: (payload: ExportDone) => void,
): Promise<Unlisten> {
  const both = await Promise.allSettled([
    listen("export-progress", progress),
    listen("export-done", done),
  ]);
  const made = both.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
  const failed = both.find((r) => r.status === "rejected");
  if (failed !== undefined) {
    for (const unlisten of made) unlisten();
    throw (failed as PromiseRejectedResult).reason;
  }
  return once(() => {
    for (const unlisten of made) unlisten();
  });
}

// Ties a pending subscription to its caller's lifetime: the returned teardown unsubscribes now if
// the subscription has arrived, or as soon as it arrives otherwise. For effect cleanups:
//   useEffect(() => hold(on_player(set_status)), []);
export function hold(pending: Promise<Unlisten>): () => void {
  let torn = false;
  let unlisten: Unlisten | undefined;
  pending.then(
    (u) => {
      if (torn) u();
      else unlisten = u;
    },
    () => {},
  );
  return () => {
    if (torn) return;
    torn = true;
    unlisten?.();
  };
}
