#pragma once
// Onsets from rises of the high-frequency content (bin-index-weighted energy) of magnitude frames.
//
// Pure and thread-safe; the spectrogram is only read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::onset {

// Frame indices, ascending. The sample rate is only checked for zero: the weight is the bin index.
Result<std::vector<std::size_t>> detect_hfc_onsets(std::span<const std::vector<float>> frames,
                                                   std::uint32_t sample_rate,
                                                   float threshold_percentile);

}  // namespace zorvat_dsp::features::onset
