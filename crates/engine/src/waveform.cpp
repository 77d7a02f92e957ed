#include "lumbra_engine/waveform.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "lumbra_engine/decode.hpp"
#include "numeric.hpp"
#include "waveform_buckets.hpp"

namespace lumbra_engine {
namespace {

constexpr float kEnvelopeRangeDb = 36.0f;
constexpr float kSilentRms = 1e-6f;

std::uint8_t peak_byte(std::span<const float> bucket) {
    return numeric::to_byte(std::fmin(numeric::peak_magnitude(bucket), 1.0f) * 255.0f);
}

// The level byte of a bucket of `size` samples whose squares sum to `sum`.
std::uint8_t envelope_byte(float sum, std::size_t size) {
    const float rms = std::sqrt(sum / static_cast<float>(size));
    // A NaN level reads as silence through fmax.
    const float db = 20.0f * std::log10(std::fmax(rms, kSilentRms));
    const float level = std::clamp((db + kEnvelopeRangeDb) / kEnvelopeRangeDb, 0.0f, 1.0f);
    return numeric::to_byte(level * 255.0f);
}

float sum_of_squares(std::span<const float> bucket) {
    float sum = 0.0f;
    for (float x : bucket) sum += x * x;
    return sum;
}

// The sums of squares of four whole buckets of `chunk` samples from `first` on, one bucket to a
// vector lane: each lane still adds its bucket's squares in order, as sum_of_squares does, but
// four chains run at once instead of one.
void four_sums_of_squares(const float* first, std::size_t chunk, float* sums) {
    __m128 acc = _mm_setzero_ps();
    std::size_t t = 0;
    for (; t + 4 <= chunk; t += 4) {
        __m128 r0 = _mm_loadu_ps(first + t);
        __m128 r1 = _mm_loadu_ps(first + chunk + t);
        __m128 r2 = _mm_loadu_ps(first + 2 * chunk + t);
        __m128 r3 = _mm_loadu_ps(first + 3 * chunk + t);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r_k: sample t + k of each bucket
        acc = _mm_add_ps(acc, _mm_mul_ps(r0, r0));
        acc = _mm_add_ps(acc, _mm_mul_ps(r1, r1));
        acc = _mm_add_ps(acc, _mm_mul_ps(r2, r2));
        acc = _mm_add_ps(acc, _mm_mul_ps(r3, r3));
    }
    _mm_storeu_ps(sums, acc);
    for (; t < chunk; ++t) {
        for (std::size_t l = 0; l < 4; ++l) {
            const float x = first[l * chunk + t];
            sums[l] += x * x;
        }
    }
}

template <class Quantise>
std::vector<std::uint8_t> bucketed(std::span<const float> samples, std::size_t buckets,
                                   Quantise quantise) {
    const Bucketing b = bucketing(samples.size(), buckets);
    if (samples.empty()) return std::vector<std::uint8_t>(b.count, 0);
    std::vector<std::uint8_t> out;
    out.reserve(b.count);
    for (std::size_t start = 0; start < samples.size(); start += b.chunk) {
        out.push_back(quantise(samples.subspan(start, std::min(b.chunk, samples.size() - start))));
    }
    return out;
}

}  // namespace

Bucketing bucketing(std::size_t n, std::size_t buckets) {
    buckets = std::max<std::size_t>(buckets, 1);
    if (n == 0) return {.chunk = 0, .count = buckets};
    // Written without n + buckets - 1, which could wrap for huge bucket counts.
    const std::size_t chunk = n / buckets + (n % buckets != 0 ? 1 : 0);
    return {.chunk = chunk, .count = n / chunk + (n % chunk != 0 ? 1 : 0)};
}

std::size_t detail_buckets(std::uint64_t n, std::uint32_t sample_rate, std::uint32_t per_second) {
    if (sample_rate == 0) return 1;
    // In 128 bits: a large per_second times a long file can pass 2^64.
    const unsigned __int128 count = static_cast<unsigned __int128>(per_second) * n / sample_rate;
    if (count > std::numeric_limits<std::size_t>::max()) {
        return std::numeric_limits<std::size_t>::max();
    }
    return std::max<std::size_t>(1, static_cast<std::size_t>(count));
}

std::vector<std::uint8_t> waveform_peaks(std::span<const float> samples, std::size_t buckets) {
    return bucketed(samples, buckets, peak_byte);
}

std::vector<std::uint8_t> envelope(std::span<const float> samples, std::size_t buckets) {
    const Bucketing b = bucketing(samples.size(), buckets);
    if (samples.empty()) return std::vector<std::uint8_t>(b.count, 0);
    std::vector<std::uint8_t> out;
    out.reserve(b.count);
    // Whole buckets four at a time, then the rest (the last may be short) one at a time.
    const std::size_t whole = samples.size() / b.chunk;
    std::size_t k = 0;
    for (; k + 4 <= whole; k += 4) {
        float sums[4];
        four_sums_of_squares(samples.data() + k * b.chunk, b.chunk, sums);
        for (const float sum : sums) out.push_back(envelope_byte(sum, b.chunk));
    }
    for (std::size_t start = k * b.chunk; start < samples.size(); start += b.chunk) {
        const auto bucket = samples.subspan(start, std::min(b.chunk, samples.size() - start));
        out.push_back(envelope_byte(sum_of_squares(bucket), bucket.size()));
    }
    return out;
}

Result<DetailWaveform> detail_waveform(const std::filesystem::path& path,
                                       std::uint32_t per_second) {
    auto decoded = decode_mono(path);
    if (!decoded) return std::unexpected(decoded.error());
    const std::size_t buckets =
        detail_buckets(decoded->samples.size(), decoded->sample_rate, per_second);
    return DetailWaveform{
        .per_second = per_second,
        .peaks = waveform_peaks(decoded->samples, buckets),
        .envelope = envelope(decoded->samples, buckets),
    };
}

Result<Extras> extras_of_file(const std::filesystem::path& path) {
    auto decoded = decode_mono(path);
    if (!decoded) return std::unexpected(decoded.error());
    return Extras{
        .envelope = envelope(decoded->samples, kOverviewBuckets),
        .values = spectral(decoded->samples, decoded->sample_rate),
    };
}

}  // namespace lumbra_engine
