#pragma once
// The autocorrelation tempogram: the mean lagged product of a novelty curve at the lag of each
// tempo on a BPM grid.
//
// Pure and thread-safe.

#include <cstdint>
#include <span>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/period/tempogram_entry.hpp"

namespace zorvat_dsp::features::period {

// Tempi from min in steps of the resolution (accumulated in f32) while ≤ max. A resolution that
// is not finite and positive, too fine for the f32 steps to advance, or needing more than 100,000
// steps is `InvalidInput` ("BPM resolution must be > 0, got {}").
Result<Tempogram> autocorrelation_tempogram(std::span<const float> novelty,
                                            std::uint32_t sample_rate, std::uint32_t hop_size,
                                            float min_bpm, float max_bpm, float bpm_resolution);

}  // namespace zorvat_dsp::features::period
