// Saving the inspector's comment. A save belongs to the track the text was typed for: it is kept
// here, outside the field, so it still happens once when the field is gone because another track
// was selected, and it never goes to the newly selected one.

export type SaveNotes = (id: number, text: string) => Promise<boolean>;

export const COMMENT_DELAY_MS = 700;

interface Pending {
  text: string;
  timer: ReturnType<typeof setTimeout>;
}

export class CommentSaver {
  private readonly pending = new Map<number, Pending>();
  // Per track, the text it was last saved with (or opened with); a save of the same text is skipped.
  private readonly saved = new Map<number, string>();
  private readonly sending = new Map<number, string>();

  constructor(
    private readonly save: SaveNotes,
    private readonly delay = COMMENT_DELAY_MS,
  ) {}

  // The text a new field for the track starts with: what is still to be saved for it, else the
  // track's notes. The notes become what was last saved unless a save is still to come.
  open(id: number, notes: string | null): string {
    const later = this.pending.get(id)?.text ?? this.sending.get(id);
    if (later !== undefined) return later;
    this.saved.set(id, notes ?? "");
    return notes ?? "";
  }

  // A keystroke: the save waits for the delay after the last one.
  typed(id: number, text: string): void {
    const before = this.pending.get(id);
    if (before !== undefined) clearTimeout(before.timer);
    const timer = setTimeout(() => void this.flush(id), this.delay);
    this.pending.set(id, { text, timer });
  }

  // Saves now (the field lost focus), the given text or the one still waiting.
  async flush(id: number, text?: string): Promise<void> {
    const waiting = this.pending.get(id);
    if (waiting !== undefined) {
      clearTimeout(waiting.timer);
      this.pending.delete(id);
    }
    const value = text ?? waiting?.text;
    if (value === undefined || value === this.saved.get(id)) return;
    const before = this.saved.get(id);
    this.saved.set(id, value);
    this.sending.set(id, value);
    let ok = false;
    try {
      ok = await this.save(id, value);
    } finally {
      if (this.sending.get(id) === value) this.sending.delete(id);
    }
    // A failed save leaves the text unsaved, so the next blur sends it again.
    if (!ok && this.saved.get(id) === value) {
      if (before === undefined) this.saved.delete(id);
      else this.saved.set(id, before);
    }
  }
}
