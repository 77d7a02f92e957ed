// Starting and stopping takes from the page: the take's file named in the recordings folder, and
// the stop followed by the take's finishing once the recorder has let it go.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lumbra_app_lib/record.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_app_lib::record {
namespace {

// The recorder ends a take within one of its passes; this many readings this far apart are how
// long the stopped take is waited for before it is left for the next `recordings`.
constexpr int kStopReadings = 100;
constexpr std::chrono::milliseconds kStopReadingPeriod{100};

// Sleeps for `period`; false when a stop was asked meanwhile.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds period) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock hold(mutex);
    wake.wait_for(hold, stop, period, [] { return false; });
    return !stop.stop_requested();
}

void finish_when_stopped(const AppHandle& app, const lumbra_recorder::Recorder& recorder,
                         std::stop_token stop) {
    for (int reading = 0; reading < kStopReadings; ++reading) {
        if (!sleep_unless_stopped(stop, kStopReadingPeriod)) return;
        const auto status = recorder.status();
        if (status.recording) continue;
        if (status.take) finish_take(app, status.take->path, status.take->seconds, stop);
        return;
    }
}

}  // namespace

lumbra_common::Result<std::string> record_start(AppState& state, std::string_view name,
                                                std::uint16_t pair) {
    auto folder = recordings_dir();
    if (!folder) return std::unexpected(folder.error());
    auto path = take_path(*folder, name);
    if (!path) return std::unexpected(path.error());
    if (state.recorder) state.recorder->start(path->string(), first_channel(pair));
    return lumbra_common::path_text(*path);
}

lumbra_common::Result<void> record_stop(const AppHandle& app) {
    const auto& recorder = app.state().recorder;
    if (!recorder) return {};
    recorder->stop();
    return start_take_job(app, [app, recorder = *recorder](std::stop_token stop) {
        finish_when_stopped(app, recorder, stop);
    });
}

}  // namespace lumbra_app_lib::record
