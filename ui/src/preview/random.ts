// The preview's seeded generator (a Lehmer generator), so every run shows the same library.
export class Seeded {
  private state: number;

  constructor(seed = 7) {
    this.state = seed;
  }

  // The next value in [0, 1). Products stay below 2^53, so the arithmetic is exact.
  next(): number {
    this.state = (this.state * 16807) % 2147483647;
    return this.state / 2147483647;
  }

  between(low: number, high: number): number {
    return low + (high - low) * this.next();
  }

  pick<T>(items: readonly T[]): T {
    return items[Math.floor(this.next() * items.length)] as T;
  }
}

export const round = (value: number, places: number): number => {
  const scale = 10 ** places;
  return Math.round(value * scale) / scale;
};
