/*
 * Registers a finished take in the catalogue, matches its audio against the known fingerprints and
 * saves the tracklist found. The match is slow, so it runs between two short holds of the
 * catalogue lock and not under it. The rest keeps the threads such jobs run on: each job carries a
 * flag that tells when it has ended, so that later starts can clear it away and the program's end
 * can stop what is left.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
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
    // Holds a placeholder failure until the block below replaces it with the index or with the
    // error from adding the take.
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
    // Sent before the match, so the page need not wait for it to show the new take.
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
        // This time the duration comes from the match, and the id returned is the one the
        // tracklist is saved under.
        auto id = (*library)->add_recording(path, static_cast<double>(matched->duration));
        auto saved = id ? (*library)->save_tracklist(*id, matched->found)
                        : lumbra_common::Result<void>(std::unexpected(id.error()));
        if (!saved) tell(path, saved.error());
    }
    app.emit("recordings", recordings_changed());
}

lumbra_common::Result<void> start_take_job(const AppHandle& app,
                                           std::function<void(std::stop_token)> job) {
    // Locals are destroyed in reverse order, so this must stay declared above `jobs`.
    std::vector<TakeJob> ended;  // joined after the lock is let go
    auto jobs = app.state().take_jobs->lock();
    if (!jobs) return std::unexpected(jobs.error());
    auto& held = (*jobs)->jobs;
    // Ended jobs are let go here, or a long session would keep every thread it ever ran.
    const auto finished =
        std::partition(held.begin(), held.end(), [](const TakeJob& j) { return !j.done->load(); });
    std::move(finished, held.end(), std::back_inserter(ended));
    held.erase(finished, held.end());
    auto done = std::make_shared<std::atomic<bool>>(false);
    held.reserve(held.size() + 1);  // so that a thread once started is always kept
    try {
        held.push_back({done, std::jthread([job = std::move(job), done](std::stop_token stop) {
                            job(stop);
                            // Set as the thread's last step, so joining a job marked done hardly
                            // waits.
                            done->store(true);
                        })});
    } catch (const std::system_error&) {
        return lumbra_common::fail("failed to spawn thread");
    }
    return {};
}

void stop_take_jobs(AppState& state) {
    std::vector<TakeJob> jobs;
    {
        auto held = state.take_jobs->lock();
        if (!held) return;
        jobs = std::move((*held)->jobs);
    }
    // All are asked first, so that they wind down together while the joins below go one by one.
    for (auto& job : jobs) job.thread.request_stop();
    jobs.clear();  // joins each
}

}  // namespace lumbra_app_lib::record
