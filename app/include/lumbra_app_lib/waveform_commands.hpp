#pragma once
// `track_waveform` and `recording_waveform`: the two asynchronous rows. A waveform is computed
// once, then kept: tracks in the catalogue and in AppState.waveforms (emptied when it holds
// kTrackWaveformCacheLimit entries before an insert), recordings in AppState.recording_waveforms
// for the rest of the run. The cache and every answer share one immutable record.
//
// Threading: the bodies run on the dispatcher's task pool. The catalogue lock is released before
// any decoding, and a cache lock is never held while the catalogue lock is taken.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_common/error.hpp"
#include "lumbra_engine/waveform.hpp"

namespace lumbra_app_lib {

inline constexpr std::size_t kTrackWaveformCacheLimit = 12;
inline constexpr std::uint32_t kTrackColumnsPerSecond = 150;
inline constexpr std::uint32_t kRecordingColumnsPerSecond = 10;

using WaveformDecoder = std::function<lumbra_common::Result<lumbra_engine::DetailWaveform>(
    const std::filesystem::path& path, std::uint32_t per_second)>;

// The engine's computations by default; tests wrap them to count or hold the decoding. Both may
// be called on several threads at once.
struct WaveformDecoders {
    WaveformDecoder track;
    WaveformDecoder recording;
};
WaveformDecoders engine_decoders();

// The rows with the given decoders (register_waveform_commands uses engine_decoders()).
void register_waveform_commands(CommandTable& table, WaveformDecoders decoders);

}  // namespace lumbra_app_lib
