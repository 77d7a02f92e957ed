#include "features/onset/flux_pass.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "features/lanes/transpose.hpp"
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

bool has_avx2() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

// Both sums of eight frames in lanes (terms: values × 8), each lane adding in bin order.
__attribute__((target("avx2"))) void lane_sums8(const float* content, const float* rise,
                                                std::size_t n, float* content_sums,
                                                float* rise_sums) {
    __m256 sum = _mm256_setzero_ps();
    __m256 rises = _mm256_setzero_ps();
    for (std::size_t b = 0; b < n; ++b) {
        sum = _mm256_add_ps(sum, _mm256_loadu_ps(content + b * 8));
        rises = _mm256_add_ps(rises, _mm256_loadu_ps(rise + b * 8));
    }
    _mm256_storeu_ps(content_sums, sum);
    _mm256_storeu_ps(rise_sums, rises);
}

// The three per-bin steps of push eight bins at a time where the processor has AVX2: the same
// operations on wider registers, so the same values. Each returns how many bins it did.
__attribute__((target("avx2"))) std::size_t content_terms8(const float* x, std::size_t n,
                                                           float* out) {
    const __m256 eight = _mm256_set1_ps(8.0f);
    __m256 index = _mm256_set_ps(7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f);
    std::size_t b = 0;
    for (; b + 8 <= n; b += 8) {
        const __m256 m = _mm256_loadu_ps(x + b);
        _mm256_storeu_ps(out + b, _mm256_mul_ps(m, _mm256_mul_ps(m, index)));
        index = _mm256_add_ps(index, eight);
    }
    return b;
}

__attribute__((target("avx2"))) std::size_t scaled8(const float* x, std::size_t n, float largest,
                                                    float* out) {
    const __m256 divisor = _mm256_set1_ps(largest);
    std::size_t b = 0;
    for (; b + 8 <= n; b += 8) {
        _mm256_storeu_ps(out + b, _mm256_div_ps(_mm256_loadu_ps(x + b), divisor));
    }
    return b;
}

__attribute__((target("avx2"))) std::size_t rise_terms8(const float* scaled, const float* previous,
                                                        std::size_t n, float* out) {
    const __m256 zero = _mm256_setzero_ps();
    std::size_t b = 0;
    for (; b + 8 <= n; b += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(scaled + b), _mm256_loadu_ps(previous + b));
        const __m256 rise = _mm256_max_ps(zero, d);
        _mm256_storeu_ps(out + b, _mm256_mul_ps(rise, rise));
    }
    return b;
}

}  // namespace

void FluxPass::settle() const {
    if (in_block_ == 0) return;
    const std::size_t n = previous_.size();
    lane_terms_.resize(2 * kLanes * n);
    float* content = lane_terms_.data();
    float* rise = content + kLanes * n;
    features::lanes::transpose8(block_content_.data(), n, n, content);
    features::lanes::transpose8(block_rise_.data(), n, n, rise);
    alignas(32) float sums[kLanes];
    alignas(32) float rises[kLanes];
    lane_sums8(content, rise, n, sums, rises);
    // Only the very first frame has no rises.
    const std::size_t first = frames_ - in_block_;
    for (std::size_t s = 0; s < in_block_; ++s) {
        if (first + s > 0) flux_.push_back(std::sqrt(rises[s]));
        content_.push_back(sums[s]);
    }
    in_block_ = 0;
}

void FluxPass::push(std::span<const float> frame) {
    // The per-bin terms of both sums are made eight (with AVX2) or four at a time with the
    // operations of one at a time; the two sums then run together, each still adding in bin order.
    const std::size_t n = frame.size();
    const float* x = frame.data();
    const bool side_by_side = has_avx2();
    std::vector<float>& content_rows = side_by_side ? block_content_ : content_terms_;
    std::vector<float>& rise_rows = side_by_side ? block_rise_ : rise_terms_;
    const std::size_t rows = side_by_side ? kLanes : 1;
    content_rows.resize(rows * n);
    rise_rows.resize(rows * n);
    float* content_terms = content_rows.data() + (side_by_side ? in_block_ * n : 0);
    float* rise_terms = rise_rows.data() + (side_by_side ? in_block_ * n : 0);
    scaled_.resize(n);
    std::size_t b = side_by_side ? content_terms8(x, n, content_terms) : 0;
    const __m128 four = _mm_set1_ps(4.0f);
    const float first = static_cast<float>(b);
    __m128 index = _mm_set_ps(first + 3.0f, first + 2.0f, first + 1.0f, first);
    // Bin indices as floats are exact far beyond any frame's length.
    for (; b + 4 <= n; b += 4) {
        const __m128 m = _mm_loadu_ps(x + b);
        _mm_storeu_ps(content_terms + b, _mm_mul_ps(m, _mm_mul_ps(m, index)));
        index = _mm_add_ps(index, four);
    }
    for (; b < n; ++b) content_terms[b] = x[b] * (x[b] * static_cast<float>(b));

    const float largest = largest_of(x, n);
    if (largest > 1e-10f) {
        const __m128 divisor = _mm_set1_ps(largest);
        b = side_by_side ? scaled8(x, n, largest, scaled_.data()) : 0;
        for (; b + 4 <= n; b += 4) {
            _mm_storeu_ps(scaled_.data() + b, _mm_div_ps(_mm_loadu_ps(x + b), divisor));
        }
        for (; b < n; ++b) scaled_[b] = x[b] / largest;
    } else {
        std::fill(scaled_.begin(), scaled_.end(), 0.0f);
    }

    if (frames_ > 0) {
        const __m128 zero = _mm_setzero_ps();
        b = side_by_side ? rise_terms8(scaled_.data(), previous_.data(), n, rise_terms) : 0;
        for (; b + 4 <= n; b += 4) {
            // std::max(d, 0) is maxps(0, d): d itself when it is NaN or -0.
            const __m128 d =
                _mm_sub_ps(_mm_loadu_ps(scaled_.data() + b), _mm_loadu_ps(previous_.data() + b));
            const __m128 rise = _mm_max_ps(zero, d);
            _mm_storeu_ps(rise_terms + b, _mm_mul_ps(rise, rise));
        }
        for (; b < n; ++b) {
            const float rise = std::max(scaled_[b] - previous_[b], 0.0f);
            rise_terms[b] = rise * rise;
        }
    }
    if (side_by_side) {
        std::swap(previous_, scaled_);
        ++frames_;
        if (++in_block_ == kLanes) settle();
        return;
    }
    float sum = 0.0f;
    if (frames_ > 0) {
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
    settle();
    if (frames_ == 0) return std::vector<std::size_t>{};
    if (auto error = check_percentile(threshold_percentile)) {
        return std::unexpected(std::move(*error));
    }
    if (frames_ == 1) return std::vector<std::size_t>{};
    return onsets_from_flux(flux_, threshold_percentile);
}

Result<std::vector<std::size_t>> FluxPass::hfc_onsets(std::uint32_t sample_rate,
                                                      float threshold_percentile) const {
    settle();
    if (frames_ == 0) return std::vector<std::size_t>{};
    if (sample_rate == 0) return invalid_input("Sample rate must be > 0");
    if (auto error = check_percentile(threshold_percentile)) {
        return std::unexpected(std::move(*error));
    }
    if (frames_ == 1) return std::vector<std::size_t>{};
    return onsets_from_flux(rectified_difference(content_), threshold_percentile);
}

}  // namespace zorvat_dsp::features::onset::detail
