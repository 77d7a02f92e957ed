// What the list gives the page to move through it by row: only the rows in view exist in the
// document, so a row is scrolled to by its index in the whole row array.

export type Align = "center" | "nearest";

export interface ListHandle {
  scroll_to(index: number, align: Align): void;
}
