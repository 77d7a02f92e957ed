#pragma once
// A tempo follower that refines the BPM from the phase fit of onsets. One instance lives for one
// beat-grid call and is used from one thread.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::beat_tracking::bayesian {

struct BayesianBeatTracker {
    // `confidence` is clamped to 0 … 1 (NaN becomes 0).
    BayesianBeatTracker(float bpm, float confidence);

    // Moves the tempo to the candidate within ±5 BPM (and inside 60 … 180, in 0.5 BPM steps)
    // whose grid best fits `onsets` (seconds, ascending), and returns (new BPM, new confidence).
    // `sample_rate` is not used. No onsets, or a current BPM outside (1e-10, 300], is
    // `InvalidInput`.
    Result<std::pair<float, float>> update_with_onsets(std::span<const float> onsets,
                                                       std::uint32_t sample_rate);

    std::vector<float> bpm_history;  // every tempo held, the initial one first
    float current_bpm;
    float confidence;  // 0 … 1
};

}  // namespace zorvat_dsp::features::beat_tracking::bayesian
