/*
 * Computes the detail waveforms that the selected tracks still lack, on several threads, before
 * the export writes the stick. Workers take track indices from a shared list and save each
 * waveform in the library or, failing that, keep it in memory. They only read `tracks`; the
 * results are collected apart and applied once the workers have been joined. A stop request takes
 * effect between tracks, and what was finished by then is still applied.
 */
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "lumbra_app_lib/usb_export.hpp"
#include "lumbra_engine/waveform.hpp"
#include "lumbra_library/runs.hpp"

namespace lumbra_app_lib::usb {
namespace {

constexpr std::uint32_t kPerSecond = 150;

// stat follows symbolic links, so a link to a file counts; a missing path or a folder does not.
bool regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void fill_details(const AppHandle& app, std::vector<lumbra_export::Track>& tracks,
                  std::stop_token stop) {
    std::vector<std::size_t> work;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i].detail && !tracks[i].detail_stored && regular_file(tracks[i].path)) {
            work.push_back(i);
        }
    }
    if (work.empty()) return;
    const std::uint64_t total = work.size();
    app.emit("export-progress", to_json(ExportProgress{"waveforms", 0, total}));

    std::mutex work_mutex;
    std::size_t next = 0;  // under work_mutex
    std::atomic<std::uint64_t> finished{0};
    std::mutex results_mutex;
    // (index, the waveform when it is held rather than stored), under results_mutex.
    std::vector<std::pair<std::size_t, std::optional<lumbra_export::DetailBytes>>> results;

    const auto worker = [&] {
        for (;;) {
            if (stop.stop_requested()) return;
            std::size_t index = 0;
            {
                // Held only while an index is taken, so the slow decoding runs in parallel and no
                // two workers get the same track.
                std::lock_guard hold(work_mutex);
                if (next == work.size()) return;
                index = work[next++];
            }
            const lumbra_export::Track& track = tracks[index];
            auto made = lumbra_engine::detail_waveform(track.path, kPerSecond);
            if (made) {
                // A stored waveform is read again when the writer reaches the track, so that
                // a large export never holds them all; one that could not be stored (a poisoned
                // catalogue lock, a failed write) is held for this export.
                bool stored = false;
                // The library lock ends with this block, before results_mutex is taken, so a
                // worker does not hold both.
                if (auto library = app.state().library.lock()) {
                    stored = (*library)
                                 ->store_detail_waveform(track.id, made->per_second, made->peaks,
                                                         made->envelope)
                                 .has_value();
                }
                std::lock_guard hold(results_mutex);
                if (stored) {
                    results.emplace_back(index, std::nullopt);
                } else {
                    results.emplace_back(index,
                                         lumbra_export::DetailBytes(std::move(made->peaks),
                                                                    std::move(made->envelope)));
                }
            }
            // Counts tracks whose waveform could not be made as well, so that progress reaches
            // `total` unless the run is stopped.
            const std::uint64_t done = ++finished;
            app.emit("export-progress", to_json(ExportProgress{"waveforms", done, total}));
        }
    };

    {
        // The jthreads join when this block ends. That must happen before `results` is read and
        // before the locals they refer to are gone.
        std::vector<std::jthread> pool;
        const unsigned count = lumbra_library::analysis_workers();
        for (unsigned i = 0; i < count; ++i) {
            try {
                pool.emplace_back(worker);
            } catch (const std::system_error&) {
                break;  // fewer workers do the same work
            }
        }
        // With no thread started, the calling thread does the work itself.
        if (pool.empty()) worker();
    }
    for (auto& [index, held] : results) {
        if (held) {
            tracks[index].detail = std::move(held);
        } else {
            tracks[index].detail_stored = true;
        }
    }
}

}  // namespace lumbra_app_lib::usb
