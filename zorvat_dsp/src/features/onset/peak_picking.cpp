#include "features/onset/peak_picking.hpp"

#include <algorithm>

#include "numeric.hpp"

namespace zorvat_dsp::features::onset::detail {

std::vector<std::size_t> pick_peaks(std::span<const float> flux, float threshold) {
    std::vector<std::size_t> frames;
    const std::size_t length = flux.size();
    if (length < 2) return frames;
    if (flux[0] > threshold && flux[0] >= flux[1]) frames.push_back(1);
    for (std::size_t k = 1; k + 1 < length; ++k) {
        if (flux[k] > flux[k - 1] && flux[k] >= flux[k + 1] && flux[k] > threshold) {
            frames.push_back(k + 1);
        }
    }
    if (flux[length - 1] > threshold && flux[length - 1] > flux[length - 2]) {
        frames.push_back(length);
    }
    // Already ascending and unique by construction.
    return frames;
}

float percentile_threshold(std::span<const float> flux, float percentile) {
    std::vector<float> sorted(flux.begin(), flux.end());
    const std::size_t length = sorted.size();
    const float position = static_cast<float>(length) * percentile;
    // Truncation of a float in [0, L]; the range check keeps the conversion defined.
    std::size_t index = position > 0.0f ? static_cast<std::size_t>(position) : 0;
    index = std::min(index, length - 1);
    // Selecting one order statistic gives the same value as a full sort.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index),
                     sorted.end(), AscendingNanLast{});
    return sorted[index];
}

std::vector<float> rectified_difference(std::span<const float> per_frame) {
    std::vector<float> flux;
    if (per_frame.size() < 2) return flux;
    flux.resize(per_frame.size() - 1);
    for (std::size_t k = 0; k + 1 < per_frame.size(); ++k) {
        flux[k] = std::max(per_frame[k + 1] - per_frame[k], 0.0f);
    }
    return flux;
}

}  // namespace zorvat_dsp::features::onset::detail
