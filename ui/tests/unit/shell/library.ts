// Small generated libraries for the shell's tests.
import type { Crate, LibraryState, TrackInfo } from "../../../src/bridge/records";
import { track } from "../mix/track";

export { track };

export function crate(id: number, name: string, fields: Partial<Crate> = {}): Crate {
  return {
    id,
    name,
    sourcePath: null,
    folderId: null,
    archived: false,
    sections: [],
    loose: [],
    timeline: [],
    ...fields,
  };
}

export function library(tracks: TrackInfo[], fields: Partial<LibraryState> = {}): LibraryState {
  return { root: "/music", tracks, crates: [], folders: [], savedSets: [], ...fields };
}
