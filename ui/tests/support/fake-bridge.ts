// A stand-in for the window shell's bridge object, recording what the page sends. Its answers
// and subscriptions can be held back to test what happens in between.
import { vi } from "vitest";
import type { ShellBridge, Unlisten } from "../../src/bridge/connection";

export interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeBridge implements ShellBridge {
  sent: Sent[] = [];
  answer: (cmd: string, args: Record<string, unknown>) => Promise<unknown> = () =>
    Promise.resolve(null);
  chosen: string | null = null;
  titles: string[] = [];
  handlers = new Map<string, Set<(payload: unknown) => void>>();
  unlistened: string[] = [];
  // When set, a subscription resolves only once its gate is opened.
  gate: Promise<void> | null = null;
  test = {};

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.sent.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
    return this.answer(cmd, args);
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    if (this.gate !== null) await this.gate;
    const set = this.handlers.get(event) ?? new Set();
    this.handlers.set(event, set);
    set.add(handler);
    return () => {
      set.delete(handler);
      this.unlistened.push(event);
    };
  }

  chooseFolder(title: string): Promise<string | null> {
    this.titles.push(title);
    return Promise.resolve(this.chosen);
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }

  listening(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }
}

// Loads the page's bridge modules afresh, as the script would start with (or without) the
// shell's bridge object on the window.
export async function load_bridge(bridge: FakeBridge | undefined) {
  vi.resetModules();
  if (bridge === undefined) delete window.__TAVIK_IPC__;
  else window.__TAVIK_IPC__ = bridge;
  const connection = await import("../../src/bridge/connection");
  const commands = await import("../../src/bridge/commands");
  const events = await import("../../src/bridge/events");
  return { connection, commands, events };
}
