// Reading a command's arguments in the preview, with the back end's texts for a wrong one.
export type Args = Record<string, unknown>;

function invalid(cmd: string, key: string, why: string): string {
  return `invalid args \`${key}\` for command \`${cmd}\`: ${why}`;
}

function present(cmd: string, args: Args, key: string): unknown {
  if (!(key in args) || args[key] === undefined) {
    throw invalid(cmd, key, `command ${cmd} missing required key ${key}`);
  }
  return args[key];
}

export function int(cmd: string, args: Args, key: string): number {
  const v = present(cmd, args, key);
  if (!Number.isSafeInteger(v)) throw invalid(cmd, key, "expected an integer");
  return v as number;
}

export function opt_int(cmd: string, args: Args, key: string): number | null {
  return args[key] == null ? null : int(cmd, args, key);
}

export function num(cmd: string, args: Args, key: string): number {
  const v = present(cmd, args, key);
  if (typeof v !== "number" || !Number.isFinite(v)) throw invalid(cmd, key, "expected a number");
  return v;
}

export function opt_num(cmd: string, args: Args, key: string): number | null {
  return args[key] == null ? null : num(cmd, args, key);
}

export function text(cmd: string, args: Args, key: string): string {
  const v = present(cmd, args, key);
  if (typeof v !== "string") throw invalid(cmd, key, "expected a string");
  return v;
}

export function opt_text(cmd: string, args: Args, key: string): string | null {
  return args[key] == null ? null : text(cmd, args, key);
}

export function bool(cmd: string, args: Args, key: string): boolean {
  const v = present(cmd, args, key);
  if (typeof v !== "boolean") throw invalid(cmd, key, "expected a boolean");
  return v;
}

export function list<T>(cmd: string, args: Args, key: string, each: (v: unknown) => T | undefined): T[] {
  const v = present(cmd, args, key);
  if (!Array.isArray(v)) throw invalid(cmd, key, "expected an array");
  return v.map((item) => {
    const read = each(item);
    if (read === undefined) throw invalid(cmd, key, "unexpected element");
    return read;
  });
}

export const as_int = (v: unknown) => (Number.isSafeInteger(v) ? (v as number) : undefined);
export const as_text = (v: unknown) => (typeof v === "string" ? v : undefined);

// A timeline clip as the back end reads it: {trackId, mixBars?} or [trackId, mixBars].
export function as_clip(v: unknown): { trackId: number; mixBars: number | null } | undefined {
  const [id, bars] = Array.isArray(v)
    ? v.length === 2
      ? [v[0], v[1]]
      : [undefined, undefined]
    : typeof v === "object" && v !== null
      ? [(v as Args).trackId, (v as Args).mixBars]
      : [undefined, undefined];
  if (!Number.isSafeInteger(id)) return undefined;
  if (bars != null && typeof bars !== "number") return undefined;
  return { trackId: id as number, mixBars: (bars as number | null | undefined) ?? null };
}
