#pragma once
// The mono mix of planar float channels (what the MP3, AAC and Vorbis decoders give), as the
// decoder appends it.

#include <emmintrin.h>

#include <cmath>
#include <cstddef>

namespace lumbra_engine {

// mono[i] = (0 + planes[0][i] + ... + planes[channels - 1][i]) · (1 / channels) in f32, channels
// in order; a NaN or infinite value becomes 0 and is counted in `replaced`. Four frames at a time
// with the same operations in the same order; a group of four with a non-finite value is redone
// one frame at a time. `channels` > 0.
inline void mix_planar_float(const float* const* planes, std::size_t channels, std::size_t n,
                             float* mono, std::size_t& replaced) {
    const float scale = 1.0f / static_cast<float>(channels);
    const auto one = [&](std::size_t i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += planes[c][i];
        mono[i] = sum * scale;
        if (!std::isfinite(mono[i])) {
            mono[i] = 0.0f;
            ++replaced;
        }
    };
    const __m128 scales = _mm_set1_ps(scale);
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 sum = _mm_setzero_ps();
        for (std::size_t c = 0; c < channels; ++c)
            sum = _mm_add_ps(sum, _mm_loadu_ps(planes[c] + i));
        const __m128 value = _mm_mul_ps(sum, scales);
        // All exponent bits set: infinite or NaN.
        const __m128i bits = _mm_and_si128(_mm_castps_si128(value), exponent);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(bits, exponent)) != 0) {
            for (std::size_t k = i; k < i + 4; ++k) one(k);
        } else {
            _mm_storeu_ps(mono + i, value);
        }
    }
    for (; i < n; ++i) one(i);
}

}  // namespace lumbra_engine
