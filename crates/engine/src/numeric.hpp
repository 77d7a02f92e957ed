#pragma once
// Small numeric rules shared by the engine's spectral passes.

#include <xmmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace lumbra_engine::numeric {

// Frames of `frame` samples every `hop` samples that start before n - frame:
// ceil((n - frame) / hop), and none when n <= frame.
constexpr std::size_t frame_count(std::size_t n, std::size_t frame, std::size_t hop) {
    return n > frame ? (n - frame + hop - 1) / hop : 0;
}

// x minus its integer part towards zero, plus 1 when that is negative: in [0, 1] (1 only when a
// tiny negative x rounds up), so callers still reduce the indices they derive from it.
inline double frac(double x) {
    const double f = x - std::trunc(x);
    return f < 0.0 ? f + 1.0 : f;
}

// A non-negative float as an index: truncated; NaN and negative values give 0 and values past
// the range give the largest index, so no conversion is undefined.
inline std::size_t to_index(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(x);
}

// round(x) with halves away from zero, at most 255; NaN and values below 0 give 0.
inline std::uint8_t to_byte(float x) {
    const float r = std::round(x);
    if (!(r > 0.0f)) return 0;
    if (r >= 255.0f) return 255;
    return static_cast<std::uint8_t>(r);
}

// The largest |x| of the samples, NaN skipped (as fmax skips it), four lanes at a time: maxps
// keeps its second operand when the first is NaN, and a maximum is the same in any order.
inline float peak_magnitude(std::span<const float> samples) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 lanes = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 4 <= samples.size(); i += 4) {
        lanes = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(samples.data() + i)), lanes);
    }
    alignas(16) float four[4];
    _mm_store_ps(four, lanes);
    float peak = 0.0f;
    for (const float lane : four) peak = std::fmax(peak, lane);
    for (; i < samples.size(); ++i) peak = std::fmax(peak, std::fabs(samples[i]));
    return peak;
}

}  // namespace lumbra_engine::numeric
