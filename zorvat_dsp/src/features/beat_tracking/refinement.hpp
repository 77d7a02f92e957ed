#pragma once
// The re-tracking step of the beat grid, apart so that its segment rules can be tested with
// hand-made segments.

#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/beat_tracking/bayesian.hpp"
#include "zorvat_dsp/features/beat_tracking/hmm.hpp"
#include "zorvat_dsp/features/beat_tracking/tempo_variation.hpp"

namespace zorvat_dsp::features::beat_tracking {

// Walks the segments in order: a variable one re-tracks its onsets at the tempo `tracker` moves
// to, a steady one keeps the `first_pass` beats inside it. Overlapping segments may add a beat
// twice. The result is sorted by time and may be empty. Only an error of the tracker's update
// is returned; a failed re-tracking leaves its segment out.
Result<std::vector<hmm::BeatPosition>> refine_beats(
    std::span<const tempo_variation::TempoSegment> segments, std::span<const float> sorted_onsets,
    std::span<const hmm::BeatPosition> first_pass, std::uint32_t sample_rate,
    bayesian::BayesianBeatTracker& tracker);

}  // namespace zorvat_dsp::features::beat_tracking
