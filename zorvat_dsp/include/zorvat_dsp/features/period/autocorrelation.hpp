#pragma once
// Legacy tempo candidates from the autocorrelation of the onset train at frame resolution.
//
// Pure and thread-safe (FFT planning is serialised inside).

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/period/bpm_candidate.hpp"

namespace zorvat_dsp::features::period {

// Candidates by confidence, highest first. Onsets are sample positions in any order; one onset,
// or a lag range that does not fit the signal, gives an empty list with a warning.
Result<std::vector<BpmCandidate>> estimate_bpm_from_autocorrelation(
    std::span<const std::uint64_t> onsets, std::uint32_t sample_rate, std::size_t hop_size,
    float min_bpm, float max_bpm);

// (lag, value) of the values of `acf` that exceed both neighbours by at least a tenth of the
// slice's maximum, by value, highest first; `first_lag` is the lag of acf[0].
std::vector<std::pair<std::size_t, float>> find_peaks_in_acf(std::span<const float> acf,
                                                             std::size_t first_lag);

}  // namespace zorvat_dsp::features::period
