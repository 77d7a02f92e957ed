#include <cstdio>
#include <system_error>

#include "lumbra_app_lib/record.hpp"
#include "lumbra_app_lib/recording_records.hpp"
#include "lumbra_library/recording_match.hpp"

namespace lumbra_app_lib::record {
namespace {

void tell(const std::string& path, const lumbra_common::Error& error) {
    std::fprintf(stderr, "tracklist for %s: %s\n", path.c_str(), error.full().c_str());
}

}  // namespace

void finish_take(const AppHandle& app, const std::string& path, std::optional<double> duration,
                 std::stop_token stop) {
    AppState& state = app.state();
    lumbra_common::Result<lumbra_library::FingerprintIndex> index = lumbra_common::fail("not read");
    {
        auto library = state.library.lock();
        if (!library) return;
        auto added = (*library)->add_recording(path, duration);
        if (added) {
            index = (*library)->fingerprint_index();
        } else {
            index = std::unexpected(added.error());
        }
    }
    app.emit("recordings", recordings_changed());
    if (!index) return tell(path, index.error());

    auto matched = lumbra_library::recordings::recording_match(
        index->index, path,
        [&](std::size_t done, std::size_t total) {
            app.emit("recordings", recordings_matching(path, done, total));
        },
        stop);
    // Asked to stop (the program ends): nothing is saved, nothing more is said.
    if (stop.stop_requested()) return;
    if (!matched) {
        tell(path, matched.error());
    } else if (auto library = state.library.lock(); library) {
        auto id = (*library)->add_recording(path, static_cast<double>(matched->duration));
        auto saved = id ? (*library)->save_tracklist(*id, matched->found)
                        : lumbra_common::Result<void>(std::unexpected(id.error()));
        if (!saved) tell(path, saved.error());
    }
    app.emit("recordings", recordings_changed());
}

lumbra_common::Result<void> start_take_job(const AppHandle& app,
                                           std::function<void(std::stop_token)> job) {
    auto jobs = app.state().take_jobs->lock();
    if (!jobs) return std::unexpected(jobs.error());
    auto& threads = (*jobs)->threads;
    try {
        threads.emplace_back([job = std::move(job)](std::stop_token stop) { job(stop); });
    } catch (const std::system_error&) {
        return lumbra_common::fail("failed to spawn thread");
    }
    return {};
}

void stop_take_jobs(AppState& state) {
    std::vector<std::jthread> threads;
    {
        auto jobs = state.take_jobs->lock();
        if (!jobs) return;
        threads = std::move((*jobs)->threads);
    }
    for (auto& thread : threads) thread.request_stop();
    threads.clear();  // joins each
}

}  // namespace lumbra_app_lib::record
