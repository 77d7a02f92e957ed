#pragma once
// The streaming halves of the recording operations, apart from their decoder fallbacks.

#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>

#include "lumbra_engine/recording.hpp"

namespace lumbra_engine::fingerprint {

// Peaks of the whole stream, one minute at a time with 4 s of context on either side; "stopped"
// when `stop` is asked before a minute.
Result<RecordingPeaks> stream_peaks(const WavStream& stream, std::stop_token stop = {});

// Hands `block` each chunk of whole buckets (samples, bucket count) in order. per_second > 0.
Result<void> stream_waveform(const WavStream& stream, std::uint32_t per_second,
                             const std::function<void(std::span<const float>, std::size_t)>& block);

}  // namespace lumbra_engine::fingerprint
