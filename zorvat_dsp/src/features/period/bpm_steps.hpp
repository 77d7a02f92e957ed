#pragma once
// The BPM grids of the comb filter and the autocorrelation tempogram: start at the minimum and add
// the resolution in f32 to the previous value while the value stays within the bound. Too fine a
// resolution would either never advance the f32 value or take millions of steps, so such grids
// are refused instead of searched.

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace zorvat_dsp::features::period::detail {

inline constexpr std::size_t kMaxBpmSteps = 100'000;

// The values min, min + r, (min + r) + r, … that are ≤ bound; none when r is not finite and
// positive, when an addition does not increase the value, or beyond kMaxBpmSteps values.
inline std::optional<std::vector<float>> bpm_steps(float min, float bound, float resolution) {
    if (!(resolution > 0.0f) || !std::isfinite(resolution)) return std::nullopt;
    std::vector<float> steps;
    for (float bpm = min; bpm <= bound;) {
        if (steps.size() == kMaxBpmSteps) return std::nullopt;
        steps.push_back(bpm);
        const float next = bpm + resolution;
        if (!(next > bpm)) return std::nullopt;
        bpm = next;
    }
    return steps;
}

}  // namespace zorvat_dsp::features::period::detail
