#pragma once
// Sums of short rows side by side: the frame-by-frame passes keep a few frames' per-bin terms and
// add them one frame to a vector lane, which runs four addition chains at once where one frame
// alone waits on each addition before the next.

#include <xmmintrin.h>

#include <cstddef>

namespace lumbra_engine {

// Four rows' sums of n values, rows `stride` apart, into sums[0..3]: each lane adds its row in
// ascending order from 0, as `float s = 0; for (j) s += row[j];` does.
inline void four_row_sums(const float* rows, std::size_t stride, std::size_t n, float* sums) {
    __m128 acc = _mm_setzero_ps();
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        __m128 r0 = _mm_loadu_ps(rows + j);
        __m128 r1 = _mm_loadu_ps(rows + stride + j);
        __m128 r2 = _mm_loadu_ps(rows + 2 * stride + j);
        __m128 r3 = _mm_loadu_ps(rows + 3 * stride + j);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r_k: value j + k of each row
        acc = _mm_add_ps(acc, r0);
        acc = _mm_add_ps(acc, r1);
        acc = _mm_add_ps(acc, r2);
        acc = _mm_add_ps(acc, r3);
    }
    _mm_storeu_ps(sums, acc);
    for (; j < n; ++j) {
        for (std::size_t l = 0; l < 4; ++l) sums[l] += rows[l * stride + j];
    }
}

// One row's sum in the same order.
inline float row_sum(const float* row, std::size_t n) {
    float s = 0.0f;
    for (std::size_t j = 0; j < n; ++j) s += row[j];
    return s;
}

}  // namespace lumbra_engine
