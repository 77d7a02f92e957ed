#pragma once
// Recordings: where takes live and what they are called, and the work on recordings that a
// refresh also runs.
//
// Threading: every function runs on the caller's thread; backfill_fingerprints takes the
// catalogue lock only to read the work list.

#include <filesystem>
#include <stop_token>
#include <string_view>

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_app_lib::record {

// "Music/Lumbra Recordings" under $HOME when that is a folder, else "Music/tavik Recordings"
// (which the recorder creates with the first take). HOME is read here, not through home_dir(),
// which would fall back to the working folder.
lumbra_common::Result<std::filesystem::path> recordings_dir();

// The file a new take named `name` is written to in `folder`: "/", ":" and NUL become "-", and
// " 2", " 3", ... is added while a file of that name exists.
std::filesystem::path take_path(const std::filesystem::path& folder, std::string_view name);

// Fingerprints the tracks that have none. A failure is printed after "fingerprints skipped: ";
// a busy lock is left for the next refresh. Sends no events.
void backfill_fingerprints(const AppHandle& app, std::stop_token stop = {});

}  // namespace lumbra_app_lib::record
