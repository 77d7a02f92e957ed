#include "lumbra_app_lib/app_handle.hpp"

namespace lumbra_app_lib {

AppHandle::AppHandle(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events)
    : state_(std::move(state)), events_(std::move(events)) {}

void AppHandle::emit(std::string event, Json payload) const {
    if (!events_) return;
    try {
        events_->emit(std::move(event), std::move(payload));
    } catch (...) {
        // Events are best-effort: a sink that fails loses this one event only.
    }
}

}  // namespace lumbra_app_lib
