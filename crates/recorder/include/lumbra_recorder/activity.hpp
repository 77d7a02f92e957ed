#pragma once
// Keeping the machine awake while a take runs: logind's sleep and idle inhibitor on the system
// bus. The inhibitor lasts as long as its descriptor is open, so the Activity holds it and
// closing it (dropping the Activity) lets the machine sleep again. Without a system bus or
// logind the take goes on all the same, after one line on standard error.
//
// Threading: begin_activity blocks for the D-Bus round trip (a few milliseconds; at most the call
// timeout below); call it from the recorder thread, not a real-time one.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "lumbra_common/unique_fd.hpp"

namespace lumbra_recorder {

class Activity {
  public:
    virtual ~Activity() = default;
};
using ActivityMaker = std::function<std::unique_ptr<Activity>()>;

// Held until dropped; holds nothing when inhibiting failed.
class SleepInhibitor final : public Activity {
  public:
    explicit SleepInhibitor(std::optional<lumbra_common::UniqueFd> fd) : fd_(std::move(fd)) {}
    bool held() const { return fd_.has_value(); }

  private:
    std::optional<lumbra_common::UniqueFd> fd_;
};

inline constexpr auto inhibit_timeout = std::chrono::seconds(3);

// Asks logind (the bus DBUS_SYSTEM_BUS_ADDRESS names, else the usual system bus) for a blocking
// "sleep:idle" inhibitor for "tavik", "Recording a set". A failure is printed and yields an
// inhibitor that holds nothing.
std::unique_ptr<SleepInhibitor> begin_activity();

}  // namespace lumbra_recorder
