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

// A hop-512 tempogram pass already made on the same samples and frame size: its score-ordered
// candidates (at least as many as the estimator keeps), the full-band novelty curve, and the
// options it was made with (null: none).
struct Hop512Pass {
    std::span<const TempogramCandidate> candidates;
    std::span<const float> curve;
    const TempogramOptions* options = nullptr;
};

// multi_resolution_tempogram_from_samples, taking the hop-512 candidates and curve from `hop512`
// when it was made with the options the estimator passes on (else computing them).
Result<TempogramEstimate> multi_resolution_tempogram(std::span<const float> samples,
                                                     std::uint32_t sample_rate,
                                                     const MultiResolutionParams& params,
                                                     const TempogramOptions* options,
                                                     const Hop512Pass* hop512);

// Seeds, hypotheses, folds, the family check (only with `options` and a non-empty hop-512
// novelty curve), confidence and agreement.
Result<TempogramEstimate> fuse_resolutions(ResolutionLists lists, std::uint32_t sample_rate,
                                           const MultiResolutionParams& params,
                                           const TempogramOptions* options,
                                           std::span<const float> novelty);

}  // namespace zorvat_dsp::features::period::detail
