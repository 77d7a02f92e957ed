#include "zorvat_dsp/features/onset/energy_flux.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "features/onset/frame_rms.hpp"
#include "features/onset/peak_picking.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::onset {

namespace {
constexpr log::Logger kEnergyFluxLog{"zorvat_dsp::features::onset::energy_flux"};

// The f64 sums of squares of sixteen frames of n samples, frame l starting at first + l · hop:
// four frames to a vector, each lane adding its frame's squares in order as one frame alone does.
// Four groups of four samples are turned so that a vector holds one sample of four frames.
__attribute__((target("avx2"))) void sixteen_sums(const float* first, std::size_t hop,
                                                  std::size_t n, double* sums) {
    __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                      _mm256_setzero_pd()};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::size_t g = 0; g < 4; ++g) {
            const float* f = first + 4 * g * hop + i;
            __m128 r0 = _mm_loadu_ps(f);
            __m128 r1 = _mm_loadu_ps(f + hop);
            __m128 r2 = _mm_loadu_ps(f + 2 * hop);
            __m128 r3 = _mm_loadu_ps(f + 3 * hop);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r_k: sample i + k of the group's frames
            for (const __m128 r : {r0, r1, r2, r3}) {
                const __m256d x = _mm256_cvtps_pd(r);
                acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(x, x));
            }
        }
    }
    for (std::size_t g = 0; g < 4; ++g) _mm256_storeu_pd(sums + 4 * g, acc[g]);
    for (; i < n; ++i) {
        for (std::size_t l = 0; l < 16; ++l) {
            const double x = first[l * hop + i];
            sums[l] += x * x;
        }
    }
}

bool has_avx2() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

}  // namespace

void detail::frame_square_sums(std::span<const float> samples, std::size_t frame_size,
                               std::size_t hop_size, std::size_t count, double* sums) {
    // Sixteen or four frames' sums run in one loop, each adding its samples in order as alone.
    std::size_t first = 0;
    if (has_avx2()) {
        for (; first + 16 <= count; first += 16) {
            sixteen_sums(samples.data() + first * hop_size, hop_size, frame_size, sums + first);
        }
    }
    for (; first + 4 <= count; first += 4) {
        const float* f0 = samples.data() + first * hop_size;
        const float* f1 = f0 + hop_size;
        const float* f2 = f1 + hop_size;
        const float* f3 = f2 + hop_size;
        double s0 = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
        double s3 = 0.0;
        for (std::size_t i = 0; i < frame_size; ++i) {
            s0 += double(f0[i]) * double(f0[i]);
            s1 += double(f1[i]) * double(f1[i]);
            s2 += double(f2[i]) * double(f2[i]);
            s3 += double(f3[i]) * double(f3[i]);
        }
        sums[first] = s0;
        sums[first + 1] = s1;
        sums[first + 2] = s2;
        sums[first + 3] = s3;
    }
    for (std::size_t t = first; t < count; ++t) {
        const float* frame = samples.data() + t * hop_size;
        double sum = 0.0;  // f64: a frame may hold many thousands of samples
        for (std::size_t i = 0; i < frame_size; ++i) sum += double(frame[i]) * double(frame[i]);
        sums[t] = sum;
    }
}

std::vector<float> detail::frame_rms(std::span<const float> samples, std::size_t frame_size,
                                     std::size_t hop_size) {
    if (frame_size == 0 || hop_size == 0 || samples.size() < frame_size) return {};
    const std::size_t frame_count = (samples.size() - frame_size) / hop_size + 1;
    std::vector<double> sums(frame_count);
    frame_square_sums(samples, frame_size, hop_size, frame_count, sums.data());
    std::vector<float> energy(frame_count);
    for (std::size_t t = 0; t < frame_count; ++t) {
        energy[t] = static_cast<float>(std::sqrt(sums[t] / static_cast<double>(frame_size)));
    }
    return energy;
}

Result<std::vector<std::uint64_t>> detect_energy_flux_onsets(std::span<const float> samples,
                                                             std::size_t frame_size,
                                                             std::size_t hop_size,
                                                             float threshold_db) {
    std::vector<std::uint64_t> onsets;
    if (samples.empty()) return onsets;
    if (frame_size == 0) return invalid_input("Frame size must be > 0");
    if (hop_size == 0) return invalid_input("Hop size must be > 0");
    if (samples.size() < frame_size) {
        kEnergyFluxLog.warn("Frame size ({}) larger than audio length ({}), returning empty onsets",
                            frame_size, samples.size());
        return onsets;
    }
    const std::size_t frame_count = (samples.size() - frame_size) / hop_size + 1;
    if (frame_count < 2) return onsets;

    const std::vector<float> energy = detail::frame_rms(samples, frame_size, hop_size);
    const std::vector<float> flux = detail::rectified_difference(energy);

    float largest = 0.0f;
    for (const float value : flux) largest = std::max(largest, value);
    if (largest <= 1e-10f) {
        kEnergyFluxLog.debug("All energy flux values are zero or negative, no onsets detected");
        return onsets;
    }
    const float threshold = largest * std::pow(10.0f, threshold_db / 20.0f);

    for (const std::size_t frame : detail::pick_peaks(flux, threshold)) {
        const std::uint64_t position = static_cast<std::uint64_t>(frame) * hop_size;
        if (position >= samples.size()) continue;
        if (onsets.empty() || position >= onsets.back() + hop_size / 2) onsets.push_back(position);
    }
    return onsets;
}

}  // namespace zorvat_dsp::features::onset
