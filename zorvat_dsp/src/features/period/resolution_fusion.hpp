#pragma once
// The decision part of the multi-resolution estimator, on candidate lists already computed.

#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/period/multi_resolution.hpp"

namespace zorvat_dsp::features::period::detail {

// Score-ordered candidate lists of the three hops, cut to their lengths (hop 512 to k entries,
// the others to min(max(4k, 25), 200)).
struct ResolutionLists {
    std::vector<TempogramCandidate> hop256;
    std::vector<TempogramCandidate> hop512;
    std::vector<TempogramCandidate> hop1024;
};

// Seeds, hypotheses, folds, the family check (only with `options` and a non-empty hop-512
// novelty curve), confidence and agreement.
Result<TempogramEstimate> fuse_resolutions(ResolutionLists lists, std::uint32_t sample_rate,
                                           const MultiResolutionParams& params,
                                           const TempogramOptions* options,
                                           std::span<const float> novelty);

}  // namespace zorvat_dsp::features::period::detail
