// The mounted list's handle, for those outside it that move through the list by row: scrolling a
// row into view (only the rows in view exist in the document) and finding where a row is drawn.

export type Align = "middle" | "nearest";

export interface ListHandle {
  // Scrolls the row at `index` of the whole row array into view.
  scroll_to(index: number, align: Align): void;
  // The drawn rectangle of the first row of a track, or null when it is not in view.
  rect_of(trackId: number): DOMRect | null;
}

let mounted: ListHandle | null = null;

export function register_list(handle: ListHandle | null): void {
  mounted = handle;
}

export function list_handle(): ListHandle | null {
  return mounted;
}
