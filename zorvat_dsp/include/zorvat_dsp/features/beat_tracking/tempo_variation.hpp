#pragma once
// Tempo variation check over half-overlapping windows of beat times. Pure; safe from any thread.

#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::beat_tracking::tempo_variation {

// One analysis window.
struct TempoSegment {
    float start = 0.0f;       // seconds
    float end = 0.0f;         // seconds
    float bpm = 0.0f;         // 60 / mean beat interval inside the window
    float confidence = 0.0f;  // 0 … 1, falling with the spread of the intervals
    bool is_variable = false;

    bool operator==(const TempoSegment&) const = default;
};

// Windows of 4 to 8 s, each starting half a window after the previous one, so neighbours overlap
// by half. Always at least one segment. Fewer than 4 beats need no BPM; otherwise a nominal BPM
// of 1e-10 or less is `InvalidInput`.
Result<std::vector<TempoSegment>> detect_tempo_variations(std::span<const float> beat_times,
                                                          float nominal_bpm);

}  // namespace zorvat_dsp::features::beat_tracking::tempo_variation
