#include "zorvat_dsp/features/beat_tracking/time_signature.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "interval_stats.hpp"
#include "numeric.hpp"

namespace zorvat_dsp::features::beat_tracking::time_signature {

std::string_view display(TimeSignature signature) {
    switch (signature) {
        case TimeSignature::FourFour:
            return "4/4";
        case TimeSignature::ThreeFour:
            return "3/4";
        case TimeSignature::SixEight:
            return "6/8";
    }
    return "4/4";
}

float beats_per_bar(TimeSignature signature) {
    switch (signature) {
        case TimeSignature::FourFour:
            return 4.0f;
        case TimeSignature::ThreeFour:
            return 3.0f;
        case TimeSignature::SixEight:
            return 6.0f;
    }
    return 4.0f;
}

Result<std::pair<TimeSignature, float>> detect_time_signature(std::span<const float> beat_times,
                                                              float bpm) {
    const std::pair<TimeSignature, float> fallback{TimeSignature::FourFour, 0.5f};
    if (beat_times.size() < 8) return fallback;
    if (!(bpm > 1e-10f)) {
        return invalid_input(fmt::format("Invalid BPM for time signature detection: {:.2f}", bpm));
    }
    const auto iv = positive_intervals(beat_times);
    if (iv.empty()) return fallback;
    const std::size_t n = iv.size();
    const auto stats = interval_stats(iv);
    const float mean = stats.mean;
    const float regularity = mean > 1e-10f ? 1.0f / (stats.deviation / mean + 1.0f) : 0.5f;

    struct Candidate {
        TimeSignature signature;
        std::size_t lag;
    };
    constexpr std::array<Candidate, 3> kCandidates{{{TimeSignature::FourFour, 4},
                                                    {TimeSignature::ThreeFour, 3},
                                                    {TimeSignature::SixEight, 6}}};
    TimeSignature best = TimeSignature::FourFour;
    float best_score = 0.0f;
    bool first = true;
    for (const auto& [signature, lag] : kCandidates) {
        float score = 0.0f;
        if (n > lag) {
            double sum = 0.0;
            for (std::size_t i = 0; i + lag < n; ++i) {
                sum += 1.0f / (std::fabs(iv[i] - iv[i + lag]) / mean + 1.0f);
            }
            const auto a = static_cast<float>(sum / static_cast<double>(n - lag));
            score = std::min(0.7f * a + 0.3f * regularity, 1.0f);
        }
        // Equal scores go to the later candidate.
        if (first || score >= best_score) {
            best = signature;
            best_score = score;
            first = false;
        }
    }
    return std::pair{best, clamp01(best_score)};
}

}  // namespace zorvat_dsp::features::beat_tracking::time_signature
