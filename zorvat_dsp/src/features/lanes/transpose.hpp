#pragma once
// Sums over a frame's bins must add in bin order, one dependent addition after another; eight
// frames' sums side by side, one frame to a vector lane, keep each order and run eight at once.

#include <cstddef>

namespace zorvat_dsp::features::lanes {

// Rows [0, 8) of `rows` (row s at rows + s · stride), values [0, n), to out[k · 8 + s]. Needs
// AVX2.
__attribute__((target("avx2"))) void transpose8(const float* rows, std::size_t stride,
                                                std::size_t n, float* out);

}  // namespace zorvat_dsp::features::lanes
