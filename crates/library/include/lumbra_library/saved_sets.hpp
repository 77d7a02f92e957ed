#pragma once
// Saved sets: running orders kept apart from the crate they were built from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lumbra_library/crates.hpp"

namespace lumbra_library {

struct SavedSet {
    std::int64_t id = 0;
    std::string name;                      // as given, not trimmed
    std::optional<std::int64_t> crate_id;  // none when made without one or once it is deleted
    std::int64_t created_at = 0;           // Unix seconds
    std::vector<TimelineClip> clips;       // in running order

    bool operator==(const SavedSet&) const = default;
};

}  // namespace lumbra_library
