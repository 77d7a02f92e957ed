/*
 * Finds the catalogue's tracks without fingerprints and computes them in one run, with "library"
 * events for the page's readout. The catalogue lock covers only the reading of the work list; the
 * long run works from the database path, so other users of the catalogue are not kept waiting.
 * With nothing missing, no event is sent.
 */
#include <cstdio>

#include "lumbra_app_lib/record.hpp"
#include "lumbra_app_lib/refresh.hpp"
#include "lumbra_library/runs.hpp"

namespace lumbra_app_lib::record {

void backfill_fingerprints(const AppHandle& app, std::stop_token stop) {
    AppState& state = app.state();
    lumbra_library::WorkList list;
    {
        auto library = state.library.lock();
        if (!library) {
            std::fprintf(stderr, "fingerprints skipped: %s\n", library.error().full().c_str());
            return;
        }
        auto missing = (*library)->missing_fingerprints();
        if (!missing) {
            std::fprintf(stderr, "fingerprints skipped: %s\n", missing.error().full().c_str());
            return;
        }
        list = std::move(*missing);
    }
    if (list.empty()) return;
    // The readout shows the run from its start to its end, whatever that is.
    const std::uint64_t total = list.size();
    app.emit("library", progress_event("fingerprints", 0, total));
    // The last step is left to the closing event below, so it is sent once: for 5 files the
    // callback passes on at most 1 to 4.
    const auto progress = [&app](std::uint64_t done, std::uint64_t of) {
        if (done < of) app.emit("library", progress_event("fingerprints", done, of));
    };
    // The engine's landmarks are the run's default per-file work.
    auto run = lumbra_library::backfill_fingerprints(state.db_path, std::move(list),
                                                     lumbra_library::analysis_workers(), progress,
                                                     {}, std::move(stop));
    app.emit("library", progress_event("fingerprints", total, total));
    if (!run) std::fprintf(stderr, "fingerprints skipped: %s\n", run.error().full().c_str());
}

}  // namespace lumbra_app_lib::record
