#pragma once
// The beat grid an analysis result carries. Times are f32 seconds on the timeline of the analysed
// (trimmed) samples.

#include <vector>

namespace zorvat_dsp::features::beat_tracking {

struct BeatGrid {
    std::vector<float> downbeats;  // bar starts, ascending
    std::vector<float> beats;      // every beat, ascending
    std::vector<float> bars;       // a copy of `downbeats`

    bool operator==(const BeatGrid&) const = default;
};

}  // namespace zorvat_dsp::features::beat_tracking
