// The preview's player: a status that advances with the clock while playing, reported like the
// back end's (status every 100 ms, level and spectrum every 33 ms while playing).
import { bool, int, num, opt_num, opt_text } from "./args";
import type { Commands, Model } from "./model";

export const STATUS_MS = 100;
export const METER_MS = 33;
export const TRACK_FALLBACK_S = 300;
export const RECORDING_FALLBACK_S = 600;

export class PreviewPlayer {
  private anchorMs = 0;
  private anchorPos = 0;
  private statusTimer: ReturnType<typeof setInterval> | undefined;
  private meterTimer: ReturnType<typeof setInterval> | undefined;

  constructor(private readonly m: Model) {}

  private get s() {
    return this.m.player;
  }

  // Brings the position up to the clock and ends playback at the end of the file.
  private sync(): void {
    if (!this.s.playing) return;
    const position = this.anchorPos + (Date.now() - this.anchorMs) / 1000;
    const end = this.s.duration ?? Infinity;
    if (position >= end) {
      this.s.position = end;
      this.s.playing = false;
      this.s.ended = true;
      this.stop_timers();
    } else {
      this.s.position = position;
    }
  }

  private anchor(): void {
    this.anchorMs = Date.now();
    this.anchorPos = this.s.position;
  }

  private emit(): void {
    this.m.hub.emit("player", this.s);
  }

  private start_timers(): void {
    this.clear_timers();
    this.statusTimer = setInterval(() => {
      this.sync();
      this.emit();
    }, STATUS_MS);
    this.meterTimer = setInterval(() => this.meters(), METER_MS);
  }

  private clear_timers(): void {
    clearInterval(this.statusTimer);
    clearInterval(this.meterTimer);
    this.statusTimer = this.meterTimer = undefined;
  }

  // Stops the reports; the meters fall silent once.
  private stop_timers(): void {
    const was_running = this.meterTimer !== undefined;
    this.clear_timers();
    if (was_running) {
      this.m.hub.emit("level", 0);
      this.m.hub.emit("spectrum", new Array<number>(32).fill(0));
    }
  }

  private meters(): void {
    const t = Date.now() / 1000;
    const beat = Math.abs(Math.sin(t * Math.PI * 2.1));
    this.m.hub.emit("level", Math.round((0.45 + 0.4 * beat) * 1000) / 1000);
    this.m.hub.emit(
      "spectrum",
      Array.from({ length: 32 }, (_, band) =>
        Math.max(0, Math.min(255, Math.round(230 - band * 5 + 25 * Math.sin(t * 7 + band) * beat))),
      ),
    );
  }

  private set_playing(play: boolean): void {
    this.s.playing = play;
    this.anchor();
    if (play) this.start_timers();
    else this.stop_timers();
  }

  load(trackId: number | null, recordingId: number | null, duration: number, start: number, play: boolean): void {
    this.sync();
    Object.assign(this.s, {
      trackId,
      recordingId,
      position: Math.max(0, start),
      duration,
      ended: false,
      error: null,
    });
    this.set_playing(play);
    this.emit();
  }

  toggle(): void {
    if (this.s.trackId === null && this.s.recordingId === null) return;
    this.sync();
    if (!this.s.playing && this.s.ended) {
      this.s.position = 0;
      this.s.ended = false;
    }
    this.set_playing(!this.s.playing);
    this.emit();
  }

  seek(seconds: number): void {
    this.sync();
    this.s.position = Math.max(0, seconds);
    this.s.ended = false;
    this.anchor();
    this.emit();
  }

  // A name that is not listed, or none, plays on the system's default (the first device).
  set_output(name: string | null): void {
    this.s.output = name !== null && this.m.outputs.includes(name) ? name : (this.m.outputs[0] ?? null);
    this.emit();
  }

  // The status as the back end would report it now.
  status() {
    this.sync();
    return this.s;
  }
}

export function playback_commands(m: Model, player: PreviewPlayer): Commands {
  return {
    audio_outputs: () => ({ devices: m.outputs, current: player.status().output }),
    player_load: (a, cmd) => {
      const track = m.track(int(cmd, a, "id"));
      const start = opt_num(cmd, a, "start") ?? 0;
      const play = bool(cmd, a, "play");
      player.load(track.id, null, track.duration ?? TRACK_FALLBACK_S, start, play);
      return null;
    },
    player_load_recording: (a, cmd) => {
      const recording = m.recording(int(cmd, a, "id"));
      const start = opt_num(cmd, a, "start") ?? 0;
      const play = bool(cmd, a, "play");
      player.load(null, recording.id, recording.duration ?? RECORDING_FALLBACK_S, start, play);
      return null;
    },
    player_toggle: () => {
      player.toggle();
      return null;
    },
    player_seek: (a, cmd) => {
      player.seek(num(cmd, a, "seconds"));
      return null;
    },
    set_audio_output: (a, cmd) => {
      player.set_output(opt_text(cmd, a, "name"));
      return null;
    },
  };
}
