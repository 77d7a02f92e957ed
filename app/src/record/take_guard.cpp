#include "lumbra_app_lib/record.hpp"

namespace lumbra_app_lib::record {

RecorderView recorder_view(const AppState&) {
    return {};
}

lumbra_common::Result<void> ensure_not_recording(AppState& state, const RecorderView& recorder,
                                                 std::int64_t id) {
    auto library = state.library.lock();
    if (!library) return std::unexpected(library.error());
    auto recordings = (*library)->recordings();
    if (!recordings) return lumbra_common::fail(recordings.error().message());
    if (!recorder.recording || !recorder.take_path) return {};
    for (const auto& recording : *recordings) {
        if (recording.id == id && recording.path == *recorder.take_path)
            return lumbra_common::fail("Still recording: stop the take first");
    }
    return {};
}

}  // namespace lumbra_app_lib::record
