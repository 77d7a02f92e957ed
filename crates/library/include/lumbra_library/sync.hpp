#pragma once
// Folder sync: what one pass of `Library::sync` over the music folder did.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumbra_library {

// Why a music folder cannot be synced. Sync refuses such a root instead of marking every track
// under it missing: an unplugged drive is not a folder emptied by the user.
enum class RootProblem { absent, not_folder, unreadable };

// The problem `root` has, if any: it (or what its link leads to) does not exist, it is not a
// folder, or its entries cannot be listed.
std::optional<RootProblem> root_problem(const std::filesystem::path& root);

// The error text for `problem`, naming the folder: "music folder /x is not there".
std::string root_problem_text(RootProblem problem, const std::filesystem::path& root);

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
