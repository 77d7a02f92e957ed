#pragma once
// Beat placement for a known tempo: a strict grid of candidates from the first onset with period
// 60/bpm, decoded by a five-state hidden Markov model, keeping the grid points that have an onset
// close enough. Pure functions on their arguments; safe to call from any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::beat_tracking::hmm {

// One tracked beat.
struct BeatPosition {
    float time = 0.0f;        // seconds, on the timeline of the onset times
    float confidence = 0.0f;  // 0 … 1

    bool operator==(const BeatPosition&) const = default;
};

// The tracker's inputs; the caller builds it and keeps ownership.
struct HmmBeatTracker {
    std::vector<float> onsets;      // seconds, sorted ascending by the caller
    float bpm = 0.0f;               // the tempo to track
    std::uint32_t sample_rate = 0;  // carried along; the tracking does not use it
};

// What the tracker sees at each grid point k = 0 … M; the three lists have M + 1 entries.
struct GridObservations {
    std::vector<float> times;      // T_k = first onset + k · 60/bpm
    std::vector<float> distances;  // d_k, seconds from T_k to the nearest onset
    std::vector<float> emissions;  // e_k = exp(−d_k² / 0.00125), the same for every state
};

// Beats in ascending time. A BPM outside (1e-10, 300] or no onsets is `InvalidInput`; a grid of
// more than ten million points (an overflowing or absurd span) is `ProcessingError`. Onsets all
// far from the grid give an empty list.
Result<std::vector<BeatPosition>> track_beats(const HmmBeatTracker& tracker);

// The final step of `track_beats`: the decoded state of every grid point (`path`, one entry per
// grid point) and the observations to beats. Grid points whose observation is 0.1 or less are
// dropped.
std::vector<BeatPosition> extract_beats_from_path(std::span<const std::uint8_t> path,
                                                  const GridObservations& observations);

}  // namespace zorvat_dsp::features::beat_tracking::hmm
