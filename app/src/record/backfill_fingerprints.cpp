#include <cstdio>

#include "lumbra_app_lib/record.hpp"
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
    // The engine's landmarks are the run's default per-file work.
    auto run = lumbra_library::backfill_fingerprints(state.db_path, std::move(list),
                                                     lumbra_library::analysis_workers(), {}, {},
                                                     std::move(stop));
    if (!run) std::fprintf(stderr, "fingerprints skipped: %s\n", run.error().full().c_str());
}

}  // namespace lumbra_app_lib::record
