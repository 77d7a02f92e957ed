// The browser preview's stand-in for the back end: every command the page uses answered from the
// in-memory model in the back end's JSON forms, every event fed by it.
import type { Backend, Unlisten } from "../bridge/connection";
import type { Stick } from "../bridge/records";
import { catalogue_commands } from "./catalogue";
import { add_long_set } from "./longset";
import { Model, type Commands } from "./model";
import { PreviewPlayer, playback_commands } from "./playback";
import { RECORDING_DETAIL_RATE, recording_commands } from "./recording";
import { usb_commands } from "./usb";
import { agent_commands } from "./agent-commands";
import { int } from "./args";
import { detail_of, overview_peaks } from "./waves";

export interface PreviewOptions {
  tracks?: number;
  crates?: number;
  // Stands in for the demo's sticks.
  sticks?: Stick[] | null;
  // Entries of an extra long recorded set.
  setEntries?: number;
  // Milliseconds between the scripted agent's streamed pieces.
  agentDelay?: number;
  // Each command is carried out and answered in a task of its own, as the window's bridge
  // answers in a later task (the back end works in its own process); without it an answer is
  // there at the next microtask, which the unit tests lean on.
  apart?: boolean;
}

// Runs tasks in the order given, each as its own macrotask, without the clamping of nested
// timers.
class TaskQueue {
  private readonly queue: (() => void)[] = [];
  private readonly channel = new MessageChannel();
  constructor() {
    this.channel.port1.onmessage = () => this.queue.shift()?.();
  }
  push(task: () => void): void {
    this.queue.push(task);
    this.channel.port2.postMessage(null);
  }
}

export class PreviewBackend implements Backend {
  readonly model: Model;
  private readonly commands: Commands;
  private readonly later: TaskQueue | null;

  constructor(options: PreviewOptions = {}) {
    const m = (this.model = new Model(options.tracks, options.crates));
    if (options.sticks) m.sticks = options.sticks;
    if (options.setEntries) add_long_set(m, options.setEntries);
    this.later = options.apart ? new TaskQueue() : null;
    const player = new PreviewPlayer(m);
    this.commands = {
      ...catalogue_commands(m),
      ...playback_commands(m, player),
      ...usb_commands(m),
      ...recording_commands(m),
      ...agent_commands(m, options.agentDelay),
      recording_waveform: (a, cmd) => {
        const recording = m.recording(int(cmd, a, "id"));
        const duration = recording.duration ?? 600;
        return detail_of(overview_peaks(recording.id * 104729), duration, RECORDING_DETAIL_RATE);
      },
    };
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const handler = Object.hasOwn(this.commands, cmd) ? this.commands[cmd] : undefined;
    if (handler === undefined) return Promise.reject(`unknown command \`${cmd}\``);
    let copy: Record<string, unknown>;
    try {
      // A copy through JSON, as the real bridge gives: callers never hold the model's own objects.
      copy = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    } catch (reason) {
      return Promise.reject(String(reason));
    }
    const answer = (): unknown => {
      try {
        const value = handler(copy, cmd);
        const out = value === undefined ? null : JSON.parse(JSON.stringify(value));
        // When the page has the library in hand, for the list benchmark's answer-to-paint figure.
        if (cmd === "library_state") globalThis.performance?.mark?.("library_state answered");
        return out;
      } catch (reason) {
        throw typeof reason === "string" ? reason : String(reason);
      }
    };
    const later = this.later;
    if (later === null) {
      try {
        return Promise.resolve(answer());
      } catch (reason) {
        return Promise.reject(reason as string);
      }
    }
    return new Promise((resolve, reject) =>
      later.push(() => {
        try {
          resolve(answer());
        } catch (reason) {
          reject(reason as string);
        }
      }),
    );
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    return Promise.resolve(this.model.hub.listen(event, handler));
  }

  // No folders to choose from in a browser: always a cancel.
  chooseFolder(): Promise<string | null> {
    return Promise.resolve(null);
  }
}
