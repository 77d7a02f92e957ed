#pragma once
// Legacy tempo candidates from how many beats of each tempo's grid, counted from sample 0, fall on
// an onset.
//
// Pure and thread-safe.

#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/period/bpm_candidate.hpp"

namespace zorvat_dsp::features::period {

// Tempi from min_bpm in steps of bpm_resolution (accumulated in f32) up to max_bpm, scored as the
// share of grid beats within a tempo-dependent tolerance of an onset, normalised by the best
// score; those scoring at least 0.1, highest first. A resolution that is not finite and positive,
// or too fine for the f32 steps to advance or for the search to stay within 100,000 steps, is
// `InvalidInput`.
Result<std::vector<BpmCandidate>> estimate_bpm_from_comb_filter(
    std::span<const std::uint64_t> onsets, std::uint32_t sample_rate, float min_bpm, float max_bpm,
    float bpm_resolution);

}  // namespace zorvat_dsp::features::period
