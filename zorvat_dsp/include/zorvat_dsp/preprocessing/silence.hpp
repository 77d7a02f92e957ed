#pragma once
// Silence detection and trimming of leading and trailing silence. A pure function on its
// arguments; safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::preprocessing {

struct SilenceParams {
    std::size_t frame_size = 2048;        // samples; the hop is half of it
    float threshold_db = -40.0f;          // a frame at or below this RMS level is silent
    std::uint32_t min_duration_ms = 500;  // shortest silence (except at the start) that counts
};

// One silent stretch of the input, [start_sample, end_sample).
struct SilenceRegion {
    std::size_t start_sample = 0;
    std::size_t end_sample = 0;

    bool operator==(const SilenceRegion&) const = default;
};

struct TrimmedAudio {
    std::vector<float> samples;          // a copy of the kept range; empty when all is silent
    std::vector<SilenceRegion> regions;  // in time order
};

// What detect_and_trim keeps, without copying it: samples [keep_start, keep_end) (an empty range
// when all is silent) and the silent regions.
struct SilenceRanges {
    std::size_t keep_start = 0;
    std::size_t keep_end = 0;
    std::vector<SilenceRegion> regions;  // in time order
};

// The same errors and the same range as detect_and_trim.
Result<SilenceRanges> detect_silence(std::span<const float> samples, std::uint32_t sample_rate,
                                     const SilenceParams& params);

// Empty input gives an empty result. A sample rate of 0 or a frame size below 2 is
// `InvalidInput`.
Result<TrimmedAudio> detect_and_trim(std::span<const float> samples, std::uint32_t sample_rate,
                                     const SilenceParams& params);

}  // namespace zorvat_dsp::preprocessing
