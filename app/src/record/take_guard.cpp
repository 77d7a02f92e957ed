/*
 * Guards the take being written: a view of the recorder is read first, then the catalogue's
 * recording with the given id is compared with it.
 */
#include "lumbra_app_lib/record.hpp"

#include "lumbra_app_lib/app_state.hpp"

namespace lumbra_app_lib::record {

RecorderView recorder_view(const AppState& state) {
    if (!state.recorder) return {};
    const auto status = state.recorder->status();
    RecorderView view{.recording = status.recording, .take_path = std::nullopt};
    // The recorder may still report a take after recording has ended, so the guard below asks for
    // both fields.
    if (status.take) view.take_path = status.take->path;
    return view;
}

lumbra_common::Result<void> ensure_not_recording(AppState& state, const RecorderView& recorder,
                                                 std::int64_t id) {
    auto library = state.library.lock();
    if (!library) return std::unexpected(library.error());
    auto recordings = (*library)->recordings();
    if (!recordings) return lumbra_common::fail(recordings.error().message());
    if (!recorder.recording || !recorder.take_path) return {};
    // An id the catalogue does not hold passes.
    for (const auto& recording : *recordings) {
        if (recording.id == id && recording.path == *recorder.take_path)
            return lumbra_common::fail("Still recording: stop the take first");
    }
    return {};
}

}  // namespace lumbra_app_lib::record
