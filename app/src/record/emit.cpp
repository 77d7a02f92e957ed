/*
 * One thread watches the recorder for the page, sending the input levels on its ticks and the
 * status on every eighth one, with repeats left out. The emitter is moved into the thread and used
 * there alone, so what it remembers between ticks needs no lock.
 */
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/record_events.hpp"
#include "lumbra_app_lib/recorder_records.hpp"
#include "refresh/sleep.hpp"

namespace lumbra_app_lib::record {

Readings readings_of(lumbra_recorder::Recorder recorder) {
    return {[recorder] { return recorder.levels(); }, [recorder] { return recorder.status(); }};
}

void Emitter::tick(const AppHandle& app) {
    const std::vector<float> levels = readings_.levels();
    // One empty list is sent after the last filled one, so the page learns that the levels ended;
    // further empty ones are skipped.
    if (!levels.empty() || !last_empty_) app.emit("rec-levels", levels_json(levels));
    last_empty_ = levels.empty();
    if (tick_ % 8 == 0) {
        Json status = to_json(readings_.status());
        // The status's whole JSON text: it changes whenever any field does.
        std::string text = json_text(status);
        if (text != last_status_) {
            app.emit("recorder", std::move(status));
            last_status_ = std::move(text);
        }
    }
    ++tick_;
}

void emit(const AppHandle& app, lumbra_recorder::Recorder recorder) {
    AppState& state = app.state();
    if (state.recorder_events.joinable()) return;
    try {
        state.recorder_events =
            std::jthread([app, emitter = Emitter(readings_of(std::move(recorder)))](
                             std::stop_token stop) mutable {
                while (refresh_detail::sleep_for(stop, tick_period)) emitter.tick(app);
            });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::abort();
    }
}

void stop_emit(AppState& state) {
    // Moving the thread out leaves the slot free for a later start. The local jthread joins when
    // it goes out of scope.
    std::jthread thread = std::move(state.recorder_events);
    thread.request_stop();
}

}  // namespace lumbra_app_lib::record
