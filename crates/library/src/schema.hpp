#pragma once

#include <sqlite3.h>

#include <span>

#include "lumbra_common/error.hpp"

namespace lumbra_library::schema {

// The SQL of each migration, in order: migration N is element N - 1.
std::span<const char* const> migrations();

// Brings the catalogue up to the current schema, one committed migration at a time. A catalogue
// of a newer build (or a negative version) is used as it is.
lumbra_common::Result<void> migrate(sqlite3* db);

}  // namespace lumbra_library::schema
