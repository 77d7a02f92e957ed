#pragma once
// Onsets from the half-wave-rectified difference of peak-normalised magnitude frames.
//
// Pure and thread-safe; the spectrogram is only read.

#include <cstddef>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::onset {

// Frame indices, ascending. The threshold is the given percentile (0..1) of the flux values.
Result<std::vector<std::size_t>> detect_spectral_flux_onsets(
    std::span<const std::vector<float>> frames, float threshold_percentile);

}  // namespace zorvat_dsp::features::onset
