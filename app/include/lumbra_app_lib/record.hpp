#pragma once
// Take finishing: the work on recordings that a refresh also runs.
//
// Threading: runs on the caller's thread; takes the catalogue lock only to read the work list.

#include <stop_token>

#include "lumbra_app_lib/app_handle.hpp"

namespace lumbra_app_lib::record {

// Fingerprints the tracks that have none. A failure is printed after "fingerprints skipped: ";
// a busy lock is left for the next refresh. Sends no events.
void backfill_fingerprints(const AppHandle& app, std::stop_token stop = {});

}  // namespace lumbra_app_lib::record
