// Scrubbing by wheel or trackpad: the amounts of a burst of events add up, and one seek goes out
// 40 ms after the first of them.
export const SCRUB_GATHER_MS = 40;

export class ScrubGatherer {
  private sum = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  // `seek` gets the gathered amount in seconds when the timer fires.
  constructor(private readonly seek: (sum: number) => void) {}

  add(seconds: number): void {
    if (!Number.isFinite(seconds)) return;
    this.sum += seconds;
    if (this.timer === null) this.timer = setTimeout(() => this.fire(), SCRUB_GATHER_MS);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.sum = 0;
  }

  private fire(): void {
    const sum = this.sum;
    this.timer = null;
    this.sum = 0;
    this.seek(sum);
  }
}
