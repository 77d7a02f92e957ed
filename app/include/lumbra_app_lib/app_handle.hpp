#pragma once
// The application handle: the state plus the way to the page. Cheap to copy; every background
// thread holds its own copy, so the state lives as long as the last of them.

#include <memory>
#include <string>

#include "lumbra_app_lib/app_state.hpp"
#include "lumbra_app_lib/events.hpp"
#include "lumbra_app_lib/json.hpp"

namespace lumbra_app_lib {

class AppHandle {
  public:
    AppHandle(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events);

    AppState& state() const { return *state_; }
    // The way to the page alone, for threads that must not keep the state alive (none: no page).
    const std::shared_ptr<EventSink>& events() const { return events_; }
    // Best-effort: without a sink, or when sending fails, the event is dropped.
    void emit(std::string event, Json payload) const;

  private:
    std::shared_ptr<AppState> state_;
    std::shared_ptr<EventSink> events_;
};

}  // namespace lumbra_app_lib
