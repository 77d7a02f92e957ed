#pragma once
// An interruptible sleep: ends early when `stop` is requested.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace lumbra_app_lib::refresh_detail {

// False when `stop` was requested before or during the sleep.
inline bool sleep_for(std::stop_token stop, std::chrono::milliseconds period) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock hold(mutex);
    wake.wait_for(hold, stop, period, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace lumbra_app_lib::refresh_detail
