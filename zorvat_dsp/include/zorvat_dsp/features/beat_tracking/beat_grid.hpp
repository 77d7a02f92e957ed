#pragma once
// The beat grid an analysis result carries, and how it is made from onset times and a tempo.
// Times are f32 seconds on the timeline of the analysed (trimmed) samples. Pure functions on
// their arguments; safe to call from any thread.
//
// Only `downbeats[0]` (always the first beat) is dependable for other subsystems: the downbeat
// chain stops at the first bar without a beat near its expected start, steady beats get 6/8 bars,
// and `beats` may repeat a beat where two tempo windows overlap.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/beat_tracking/hmm.hpp"
#include "zorvat_dsp/features/beat_tracking/time_signature.hpp"

namespace zorvat_dsp::features::beat_tracking {

using hmm::BeatPosition;
using time_signature::TimeSignature;

struct BeatGrid {
    std::vector<float> downbeats;  // bar starts, ascending
    std::vector<float> beats;      // every beat, ascending
    std::vector<float> bars;       // a copy of `downbeats`

    bool operator==(const BeatGrid&) const = default;
};

// The grid and its stability (0 … 1) for onsets in any order. Tracks the whole track, re-tracks
// stretches of varying tempo with a refined tempo, picks the time signature and chains the
// downbeats. A BPM outside (0, 300] or no onsets is `InvalidInput`; no tracked beats is
// `ProcessingError`.
Result<std::pair<BeatGrid, float>> generate_beat_grid(std::span<const float> onsets,
                                                      std::uint32_t sample_rate, float bpm,
                                                      float bpm_confidence);

// Downbeats by bar-length chaining from the first beat: a beat becomes the next downbeat when it
// lies within a tenth of a bar of the previous downbeat plus one bar. No beats or a BPM of 0 or
// less is `InvalidInput`.
Result<BeatGrid> generate_beat_grid_from_positions_with_time_sig(
    std::span<const BeatPosition> beats, TimeSignature signature, float bpm);

// 1 / (1 + coefficient of variation of the positive beat intervals); 0 for fewer than 2 beats.
// With 2 or more beats a BPM of 0 or less is `InvalidInput` (the BPM plays no other part).
Result<float> compute_grid_stability(std::span<const BeatPosition> beats, float bpm);

}  // namespace zorvat_dsp::features::beat_tracking
