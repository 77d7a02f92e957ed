#pragma once
// Natural logarithms of a row of floats, equal bit for bit to std::log of each: the spectral
// passes take the logarithm of every bin of every frame, which one call at a time dominates them.

#include <cstddef>

namespace lumbra_engine {

// out[k] = std::log(in[k]) for k < n. Where the C library's logf is its table method with fused
// multiply-adds (x86-64 with AVX2 and FMA), four at a time by the same operations, eight with
// AVX-512; otherwise, or when a check at first use finds any difference, std::log itself (or
// four at a time). The buffers may coincide.
void log_rows(const float* in, float* out, std::size_t n);

// Whether log_rows takes the vector path on this machine.
bool log_rows_vectorised();

}  // namespace lumbra_engine
