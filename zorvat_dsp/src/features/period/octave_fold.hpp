#pragma once
// The tempogram estimator's fold of a too-fast winner to its half.

#include <cstddef>
#include <span>

#include "zorvat_dsp/features/period/tempogram_candidate.hpp"

namespace zorvat_dsp::features::period::detail {

// Index of the chosen candidate in `scored` (score order, not empty): the first, unless it lies
// above 180 BPM, its half lies in [min, max], a candidate within 0.75 BPM of the half exists, and
// the winner is not more than twice as strong as that candidate in both FFT and autocorrelation
// support; then the first such candidate.
std::size_t fold_octave(std::span<const TempogramCandidate> scored, float min_bpm, float max_bpm);

}  // namespace zorvat_dsp::features::period::detail
