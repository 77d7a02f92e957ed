#include "zorvat_dsp/features/beat_tracking/bayesian.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "format.hpp"
#include "numeric.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::beat_tracking::bayesian {

namespace {

constexpr log::Logger kBayesianLog{"zorvat_dsp::features::beat_tracking::bayesian"};

// Round half away from zero to a 32-bit integer, saturating at its ends (NaN gives 0), so huge
// phase counts stay defined.
std::int32_t nearest_i32(float x) {
    if (std::isnan(x)) return 0;
    const float r = std::round(x);
    if (r <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// How well a grid of period 60/bpm from the first onset fits all onsets: a Gaussian of 50 ms
// width on the mean squared phase error.
float likelihood(std::span<const float> onsets, float bpm) {
    const float period = 60.0f / bpm;
    const float origin = onsets.front();
    double sum = 0.0;
    for (const float g : onsets) {
        const auto k = static_cast<float>(nearest_i32((g - origin) / period));
        const float err = g - (origin + period * k);
        sum += -(err * err) / 0.005f;
    }
    return std::exp(static_cast<float>(sum / static_cast<double>(onsets.size())));
}

}  // namespace

BayesianBeatTracker::BayesianBeatTracker(float bpm, float confidence)
    : bpm_history{bpm}, current_bpm(bpm), confidence(clamp01(confidence)) {}

Result<std::pair<float, float>> BayesianBeatTracker::update_with_onsets(
    std::span<const float> onsets, std::uint32_t /*sample_rate*/) {
    if (onsets.empty()) return invalid_input("Cannot update: no onsets provided");
    const float c = current_bpm;
    if (!(c > 1e-10f && c <= 300.0f)) {
        return invalid_input(fmt::format("Invalid current BPM: {:.2f}", c));
    }
    kBayesianLog.debug("Bayesian update: current BPM={}, {} new onsets", format_full(c),
                       onsets.size());

    // Candidates lo + 0.5·k, indexed rather than accumulated so the upper end is reached exactly
    // when it lies on the grid.
    const float lo = std::max(c - 5.0f, 60.0f);
    const float hi = std::min(c + 5.0f, 180.0f);
    float best = c;
    float best_likelihood = 0.0f;
    if (lo <= hi) {
        const auto steps = static_cast<std::size_t>(std::floor((hi - lo) / 0.5f + 1e-4f));
        for (std::size_t k = 0; k <= steps; ++k) {
            const float candidate = lo + 0.5f * static_cast<float>(k);
            if (!(candidate > 1e-10f)) {
                return invalid_input(fmt::format("Invalid BPM for likelihood: {:.2f}", candidate));
            }
            const float l = likelihood(onsets, candidate);
            if (l > 0.0f && l > best_likelihood) {
                best = candidate;
                best_likelihood = l;
            }
        }
    }

    const float old_confidence = confidence;
    current_bpm = best;
    bpm_history.push_back(best);
    const float change = std::fabs(best - c);
    const float factor = change < 1.0f ? 1.0f : (change < 3.0f ? 0.8f : 0.5f);
    confidence = std::min(best_likelihood * factor, 1.0f);
    kBayesianLog.debug("Bayesian update complete: BPM {} → {}, confidence {} → {}", format_full(c),
                       format_full(current_bpm), format_full(old_confidence),
                       format_full(confidence));
    return std::pair{current_bpm, confidence};
}

}  // namespace zorvat_dsp::features::beat_tracking::bayesian
