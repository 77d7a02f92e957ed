#pragma once
// Mean and spread of the positive gaps between consecutive times, shared by the beat-grid
// stages. Sums run in double so long beat lists keep their precision.

#include <cmath>
#include <span>
#include <vector>

namespace zorvat_dsp::features::beat_tracking {

// The positive differences between consecutive times, in list order; zero and negative ones
// are left out.
inline std::vector<float> positive_intervals(std::span<const float> times) {
    std::vector<float> out;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const float d = times[i] - times[i - 1];
        if (d > 0.0f) out.push_back(d);
    }
    return out;
}

struct IntervalStats {
    float mean = 0.0f;
    float deviation = 0.0f;  // square root of the population variance
};

// Requires a non-empty list.
inline IntervalStats interval_stats(std::span<const float> intervals) {
    double sum = 0.0;
    for (const float v : intervals) sum += v;
    const double mean = sum / static_cast<double>(intervals.size());
    double squares = 0.0;
    for (const float v : intervals) squares += (v - mean) * (v - mean);
    const double variance = squares / static_cast<double>(intervals.size());
    return {static_cast<float>(mean), static_cast<float>(std::sqrt(variance))};
}

}  // namespace zorvat_dsp::features::beat_tracking
