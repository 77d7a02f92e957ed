#include "features/onset/flux_pass.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "features/onset/peak_picking.hpp"
#include "features/onset/spectrogram_detectors.hpp"

namespace zorvat_dsp::features::onset::detail {

namespace {

// The largest of the values and 0, as std::max taken in order gives it (a NaN value leaves the
// running maximum as it is; maxps(value, m) does the same).
float largest_of(const float* x, std::size_t n) {
    __m128 m = _mm_setzero_ps();
    std::size_t b = 0;
    for (; b + 4 <= n; b += 4) m = _mm_max_ps(_mm_loadu_ps(x + b), m);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, m);
    float largest = 0.0f;
    for (const float lane : lanes) largest = std::max(largest, lane);
    for (; b < n; ++b) largest = std::max(largest, x[b]);
    return largest;
}

}  // namespace

void FluxPass::push(std::span<const float> frame) {
    // The per-bin terms of both sums are made four at a time with the operations of one at a
    // time; the two sums then run together, each still adding in bin order.
    const std::size_t n = frame.size();
    const float* x = frame.data();
    content_terms_.resize(n);
    scaled_.resize(n);
    std::size_t b = 0;
    const __m128 four = _mm_set1_ps(4.0f);
    __m128 index = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
    // Bin indices as floats are exact far beyond any frame's length.
    for (; b + 4 <= n; b += 4) {
        const __m128 m = _mm_loadu_ps(x + b);
        _mm_storeu_ps(content_terms_.data() + b, _mm_mul_ps(m, _mm_mul_ps(m, index)));
        index = _mm_add_ps(index, four);
    }
    for (; b < n; ++b) content_terms_[b] = x[b] * (x[b] * static_cast<float>(b));

    const float largest = largest_of(x, n);
    if (largest > 1e-10f) {
        const __m128 divisor = _mm_set1_ps(largest);
        b = 0;
        for (; b + 4 <= n; b += 4) {
            _mm_storeu_ps(scaled_.data() + b, _mm_div_ps(_mm_loadu_ps(x + b), divisor));
        }
        for (; b < n; ++b) scaled_[b] = x[b] / largest;
    } else {
        std::fill(scaled_.begin(), scaled_.end(), 0.0f);
    }

    float sum = 0.0f;
    if (frames_ > 0) {
        rise_terms_.resize(n);
        const __m128 zero = _mm_setzero_ps();
        b = 0;
        for (; b + 4 <= n; b += 4) {
            // std::max(d, 0) is maxps(0, d): d itself when it is NaN or -0.
            const __m128 d =
                _mm_sub_ps(_mm_loadu_ps(scaled_.data() + b), _mm_loadu_ps(previous_.data() + b));
            const __m128 rise = _mm_max_ps(zero, d);
            _mm_storeu_ps(rise_terms_.data() + b, _mm_mul_ps(rise, rise));
        }
        for (; b < n; ++b) {
            const float rise = std::max(scaled_[b] - previous_[b], 0.0f);
            rise_terms_[b] = rise * rise;
        }
        float rises = 0.0f;
        for (b = 0; b < n; ++b) {
            sum += content_terms_[b];
            rises += rise_terms_[b];
        }
        flux_.push_back(std::sqrt(rises));
    } else {
        for (b = 0; b < n; ++b) sum += content_terms_[b];
    }
    content_.push_back(sum);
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
