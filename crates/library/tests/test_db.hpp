#pragma once
// Helpers for catalogue tests: a fresh folder per test, direct SQL on the file, an open catalogue.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "lumbra_common_testing/scoped_env.hpp"
#include "lumbra_common_testing/temp_dir.hpp"
#include "lumbra_library/library.hpp"
#include "lumbra_library_testing/raw_db.hpp"

namespace lumbra_library::testing {

using lumbra_common::testing::ScopedEnv;
using lumbra_common::testing::TempDir;

inline Library open_or_die(const std::filesystem::path& path) {
    auto library = Library::open(path);
    if (!library) {
        ADD_FAILURE() << "open " << path << ": " << library.error().full();
        std::abort();
    }
    return std::move(*library);
}

// Inserts a track row and returns its id.
inline std::int64_t add_track(RawDb& db, const std::string& path, std::int64_t added_at = 1,
                              const std::string& title = "t") {
    return insert_track(db, {.id = std::nullopt,
                             .path = path,
                             .size = 10,
                             .mtime = 0,
                             .title = title,
                             .artist = "",
                             .added_at = added_at});
}

}  // namespace lumbra_library::testing
