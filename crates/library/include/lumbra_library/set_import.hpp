#pragma once
// What one set-folder import made.

#include <cstdint>

namespace lumbra_library {

struct ImportCounts {
    std::uint64_t crates = 0;    // crates made
    std::uint64_t sections = 0;  // sections made
    // Track ids found under the section folders of the crates made, whether or not each was
    // newly added.
    std::uint64_t tracks = 0;

    bool operator==(const ImportCounts&) const = default;
};

}  // namespace lumbra_library
