#pragma once
// Reads of the crate and saved-set tables over any connection to the catalogue file: the
// catalogue's own, or a reader's read-only one (the export loads its playlists with them). Each
// compiles its statement for the call and finalises it before returning.

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "lumbra_common/error.hpp"
#include "lumbra_library/crates.hpp"
#include "lumbra_library/saved_sets.hpp"

namespace lumbra_library {

// Every crate, oldest first, without its members (sections, loose and timeline empty).
lumbra_common::Result<std::vector<Crate>> read_crates(sqlite3* db);
// One crate's sections in their order, without their tracks.
lumbra_common::Result<std::vector<Section>> read_sections(sqlite3* db, std::int64_t crate_id);
// Every crate folder by name (ASCII case ignored), then id.
lumbra_common::Result<std::vector<Folder>> read_folders(sqlite3* db);
// Every saved set, oldest first, without its clips.
lumbra_common::Result<std::vector<SavedSet>> read_saved_sets(sqlite3* db);

}  // namespace lumbra_library
