#pragma once
// The resampler's derived parameters and coefficient table, exposed for tests.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumbra_engine {

struct ResampleFilter {
    std::uint64_t up = 0;      // 16000 / gcd(rate, 16000)
    std::uint64_t down = 0;    // rate / gcd(rate, 16000)
    std::uint64_t phases = 0;  // min(up, 4096) tabulated fractional positions
    std::int64_t half = 0;     // half-width h in input samples
    std::size_t taps = 0;      // 2 * half
    std::vector<float> table;  // phases rows of taps coefficients; row p is position p / phases
};

// Rate must be positive.
ResampleFilter resample_filter(std::uint32_t rate);

}  // namespace lumbra_engine
