#pragma once
// Folder sync: what one pass of `Library::sync` over the music folder did.

#include <cstdint>

namespace lumbra_library {

struct SyncCounts {
    std::uint64_t scanned = 0;  // audio files handled without error, whatever the outcome
    std::uint64_t added = 0;    // files that got a new track row
    std::uint64_t changed = 0;  // known paths whose size or modification time differed
    std::uint64_t moved = 0;    // rows taken over by a file with the same content fingerprint
    std::uint64_t missing = 0;  // rows newly marked missing

    bool operator==(const SyncCounts&) const = default;
};

// The per-file step's result: the track it concerns and what happened to its row.
struct FileOutcome {
    enum class Kind { unchanged = 0, added = 1, changed = 2, moved = 3 };
    std::int64_t track_id = 0;
    Kind kind = Kind::unchanged;
};

}  // namespace lumbra_library
