// Event delivery inside the preview: handlers by event name, each payload a fresh copy so that
// no subscriber can change the model or another subscriber's value.
import type { EventName, EventPayloads } from "../bridge/records";

type AnyHandler = (payload: unknown) => void;

export class Hub {
  private handlers = new Map<string, Set<AnyHandler>>();

  listen(event: string, handler: AnyHandler): () => void {
    let set = this.handlers.get(event);
    if (set === undefined) {
      set = new Set();
      this.handlers.set(event, set);
    }
    // Each subscription is its own entry, even for the same function.
    const entry: AnyHandler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  emit<E extends EventName>(event: E, payload: EventPayloads[E]): void {
    const set = this.handlers.get(event);
    if (set === undefined) return;
    const text = JSON.stringify(payload);
    for (const handler of [...set]) handler(JSON.parse(text));
  }

  count(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }
}
