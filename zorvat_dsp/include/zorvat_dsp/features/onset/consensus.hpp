#pragma once
// The weighted vote that merges the four onset detectors' lists.
//
// Pure and thread-safe.

#include <array>
#include <cstdint>
#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/onset/onset_candidate.hpp"

namespace zorvat_dsp::features::onset {

// Lists of sample positions in detector order: energy flux, spectral flux, HFC, HPSS. Onsets
// closer than tolerance_ms (single linkage) form one cluster; each cluster's confidence is the
// summed weight of its members over the summed weights, clamped to [0, 1]. Candidates come back
// by confidence, highest first (ties in cluster order).
Result<std::vector<OnsetCandidate>> vote_onsets(
    std::vector<std::uint64_t> energy_flux, std::vector<std::uint64_t> spectral_flux,
    std::vector<std::uint64_t> hfc, std::vector<std::uint64_t> hpss,
    const std::array<float, 4>& weights, std::uint32_t tolerance_ms, std::uint32_t sample_rate);

}  // namespace zorvat_dsp::features::onset
