// The page shell's state layer: what the other parts of the page import.
export * from "./state";
export * from "./derive";
export * from "./page";
export type { ListHandle, Snapshot, CueAction } from "./controller";
export { PageController } from "./controller";
export type { RowBuilder } from "./rows";
export { plain_rows } from "./rows";
export * from "./recording";
export * from "./header";
