#pragma once
// The recorder's events: every 33 ms the input meters as "rec-levels" (while an input is open,
// and one empty list when it closes), and at every 8th tick the status as "recorder" when it
// changed since it was last sent.
//
// Threading: emit() starts one thread, owned by the state and joined by stop_emit() (its sleep
// ends early when asked to stop). The Emitter itself is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_recorder/recorder.hpp"

namespace lumbra_app_lib::record {

inline constexpr auto tick_period = std::chrono::milliseconds(33);

// What the event thread reads: a recorder's, or a script's in tests.
struct Readings {
    std::function<std::vector<float>()> levels;
    std::function<lumbra_recorder::Status()> status;
};
Readings readings_of(lumbra_recorder::Recorder recorder);

// The work of the ticks, without the sleeping between them.
class Emitter {
  public:
    explicit Emitter(Readings readings) : readings_(std::move(readings)) {}
    void tick(const AppHandle& app);

  private:
    Readings readings_;
    std::uint8_t tick_ = 1;  // wraps from 255 to 0
    bool last_empty_ = false;
    std::string last_status_;  // the text of the status last sent
};

// Starts the event thread (once; a second call does nothing). A thread that cannot be started
// ends the program with "failed to spawn thread".
void emit(const AppHandle& app, lumbra_recorder::Recorder recorder);

// Stops the event thread and joins it.
void stop_emit(AppState& state);

}  // namespace lumbra_app_lib::record
