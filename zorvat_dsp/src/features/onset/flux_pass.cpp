#include "features/onset/flux_pass.hpp"

#include <algorithm>
#include <cmath>

#include "features/onset/peak_picking.hpp"
#include "features/onset/spectrogram_detectors.hpp"

namespace zorvat_dsp::features::onset::detail {

void FluxPass::push(std::span<const float> frame) {
    float sum = 0.0f;
    for (std::size_t b = 0; b < frame.size(); ++b) {
        const float m = frame[b];
        sum += m * (m * static_cast<float>(b));
    }
    content_.push_back(sum);

    scaled_.assign(frame.begin(), frame.end());
    float largest = 0.0f;
    for (const float value : scaled_) largest = std::max(largest, value);
    if (largest > 1e-10f) {
        for (float& value : scaled_) value /= largest;
    } else {
        std::fill(scaled_.begin(), scaled_.end(), 0.0f);
    }
    if (frames_ > 0) {
        float rises = 0.0f;
        for (std::size_t b = 0; b < scaled_.size(); ++b) {
            const float rise = std::max(scaled_[b] - previous_[b], 0.0f);
            rises += rise * rise;
        }
        flux_.push_back(std::sqrt(rises));
    }
    std::swap(previous_, scaled_);
    ++frames_;
}

Result<std::vector<std::size_t>> FluxPass::spectral_flux_onsets(float threshold_percentile) const {
    if (frames_ == 0) return std::vector<std::size_t>{};
    if (auto error = check_percentile(threshold_percentile)) {
        return std::unexpected(std::move(*error));
    }
    if (frames_ == 1) return std::vector<std::size_t>{};
    return onsets_from_flux(flux_, threshold_percentile);
}

Result<std::vector<std::size_t>> FluxPass::hfc_onsets(std::uint32_t sample_rate,
                                                      float threshold_percentile) const {
    if (frames_ == 0) return std::vector<std::size_t>{};
    if (sample_rate == 0) return invalid_input("Sample rate must be > 0");
    if (auto error = check_percentile(threshold_percentile)) {
        return std::unexpected(std::move(*error));
    }
    if (frames_ == 1) return std::vector<std::size_t>{};
    return onsets_from_flux(rectified_difference(content_), threshold_percentile);
}

}  // namespace zorvat_dsp::features::onset::detail
