#pragma once
// The bucketing rule shared by the overview, the detail waveform and the recording waveform.

#include <cstddef>
#include <cstdint>

namespace lumbra_engine {

struct Bucketing {
    std::size_t chunk = 0;  // samples per bucket, the last one may be shorter; 0 for no samples
    std::size_t count = 0;  // bytes per vector
};

// n samples into at most `buckets` buckets (0 is taken as 1): chunk = ceil(n / buckets) and
// ceil(n / chunk) bytes; no samples give `buckets` zero bytes.
Bucketing bucketing(std::size_t n, std::size_t buckets);

// max(1, per_second * n / rate) in 64-bit integers, the division last; 1 for a rate of 0.
std::size_t detail_buckets(std::uint64_t n, std::uint32_t sample_rate, std::uint32_t per_second);

}  // namespace lumbra_engine
