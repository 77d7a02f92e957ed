#include "zorvat_dsp/features/onset/spectral_flux.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "features/onset/frame_checks.hpp"
#include "features/onset/peak_picking.hpp"
#include "features/onset/spectrogram_detectors.hpp"
#include "format.hpp"

namespace zorvat_dsp::features::onset {

namespace detail {

// Shared by the spectrogram detectors; NaN is outside the range.
std::optional<AnalysisError> check_percentile(float percentile) {
    if (percentile >= 0.0f && percentile <= 1.0f) return std::nullopt;
    return AnalysisError::invalid_input(
        fmt::format("Threshold percentile must be in [0, 1], got {}", format_full(percentile)));
}

std::vector<std::size_t> onsets_from_flux(std::span<const float> flux, float percentile) {
    if (flux.empty()) return {};
    return pick_peaks(flux, percentile_threshold(flux, percentile));
}

}  // namespace detail

Result<std::vector<std::size_t>> detect_spectral_flux_onsets(
    std::span<const std::vector<float>> frames, float threshold_percentile) {
    if (frames.empty()) return std::vector<std::size_t>{};
    if (auto error = detail::check_percentile(threshold_percentile)) {
        return std::unexpected(std::move(*error));
    }
    if (auto error = detail::check_frames(frames)) return std::unexpected(std::move(*error));
    if (frames.size() == 1) return std::vector<std::size_t>{};

    const std::size_t bins = frames[0].size();
    auto scaled = [&](std::size_t t) {
        std::vector<float> out(frames[t]);
        float largest = 0.0f;
        for (const float value : out) largest = std::max(largest, value);
        if (largest > 1e-10f) {
            for (float& value : out) value /= largest;
        } else {
            std::fill(out.begin(), out.end(), 0.0f);
        }
        return out;
    };

    std::vector<float> flux(frames.size() - 1);
    std::vector<float> previous = scaled(0);
    for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
        std::vector<float> next = scaled(k + 1);
        float sum = 0.0f;
        for (std::size_t b = 0; b < bins; ++b) {
            const float rise = std::max(next[b] - previous[b], 0.0f);
            sum += rise * rise;
        }
        flux[k] = std::sqrt(sum);
        previous = std::move(next);
    }
    return detail::onsets_from_flux(flux, threshold_percentile);
}

}  // namespace zorvat_dsp::features::onset
