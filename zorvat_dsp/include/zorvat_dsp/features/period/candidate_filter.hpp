#pragma once
// Merging of the two legacy candidate lists into one ranked list of estimates.
//
// Pure and thread-safe.

#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/period/bpm_candidate.hpp"

namespace zorvat_dsp::features::period {

// Corrects autocorrelation octave errors against the comb filter's top three, clusters tempi
// within 2 BPM, scores and boosts the clusters, and orders them preferring 60–180 BPM. Both lists
// are by confidence, highest first. Never fails; the Result is kept for the callers' uniformity.
Result<std::vector<BpmEstimate>> merge_bpm_candidates(std::vector<BpmCandidate> autocorrelation,
                                                      std::vector<BpmCandidate> comb,
                                                      float octave_tolerance_cents);

// Whether x goes before y in the range-aware order (in-range confidence counts fully, out-of-range
// half; within 0.5 the in-range one wins; then the score; then method_agreement). Not transitive.
bool precedes_in_range_order(const BpmEstimate& x, const BpmEstimate& y);

// Stable insertion by `precedes_in_range_order`: each estimate moves back past its front
// neighbour while it precedes it. The order is part of the result, since the relation is not
// transitive.
void sort_in_range_order(std::vector<BpmEstimate>& estimates);

}  // namespace zorvat_dsp::features::period
