#pragma once
// Refresh: brings the catalogue in line with the music folder, then works off the pending
// analysis jobs, telling the page through "library" events. And the poll that tells the page
// when another connection changed the catalogue.
//
// Threading: refresh() and watch_database() return at once; their threads are owned by the
// state's Refresh and joined by stop_background(). The other functions run on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string_view>

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/json.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_app_lib {

// The "library" event payloads: "kind" first.
Json library_event(std::string_view kind);
Json analyzing_event(std::uint64_t done, std::uint64_t total);
// {"kind": "progress", "stage", "done", "total"}: the back-fill runs after the analysis, whose
// stage is "extras", "embeddings" or "fingerprints"; a run that ends sends done = total.
Json progress_event(std::string_view stage, std::uint64_t done, std::uint64_t total);
// {"kind": "status"} followed by the fields of `status_json`.
Json status_event(const RefreshStatus& status);

// The answer of `refresh_status`: {"folder": null, "absent", "notFolder" or "unreadable",
// "models": null or {"folder": the models folder, "download": whether this program fetches
// them}}.
Json status_json(const RefreshStatus& status);

// The refresh's status now.
RefreshStatus refresh_status(const AppState& state);

// Requests a refresh. Requests made while one runs cause exactly one more pass.
void refresh(const AppHandle& app);

// One refresh pass on the calling thread; `stop` ends it between steps and inside the runs.
lumbra_common::Result<void> refresh_once(const AppHandle& app, std::stop_token stop = {});

// Blocks until the analysis lock of the catalogue at `db_path` is free (or `stop` is requested),
// sending "changed" at every look.
void wait_for_analysis_lock(const AppHandle& app, const std::filesystem::path& db_path,
                            std::stop_token stop = {});

// The embedding back-fill step of a refresh. Its errors are printed, never returned.
void backfill_embeddings(const AppHandle& app, std::stop_token stop = {});

// Starts the catalogue poll thread (once; a second call does nothing).
void watch_database(const AppHandle& app);

// Stops the refresh and poll threads and joins them. Call before the state is let go.
void stop_background(AppState& state);

}  // namespace lumbra_app_lib
