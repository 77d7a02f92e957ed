#include "zorvat_dsp/features/chroma/stft.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>

#include <fmt/format.h>

#include "fft.hpp"

namespace zorvat_dsp::features::chroma {
namespace {

// frame[i] · window[i] from i on, four at a time: the same products as one at a time (the buffers
// never overlap, which the compiler cannot see through the plan's span).
void windowed(const float* frame, const float* window, float* out, std::size_t n, std::size_t i) {
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(frame + i), _mm_loadu_ps(window + i)));
    }
    for (; i < n; ++i) out[i] = frame[i] * window[i];
}

// sqrt(re² + im²) per bin from bin k on, four bins at a time with the same operations in the same
// order as one at a time (correctly rounded square roots either way).
void magnitudes(std::span<const std::complex<float>> bins, float* out, std::size_t k) {
    const float* x = reinterpret_cast<const float*>(bins.data());
    const std::size_t n = bins.size();
    for (; k + 4 <= n; k += 4) {
        const __m128 a = _mm_loadu_ps(x + 2 * k);
        const __m128 b = _mm_loadu_ps(x + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(out + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
    }
    for (; k < n; ++k) {
        const float re = bins[k].real();
        const float im = bins[k].imag();
        out[k] = std::sqrt(re * re + im * im);
    }
}

// The same two steps eight values at a time where the processor has AVX2: the same products and
// correctly rounded square roots, so the same values. Each returns how many it did; the rest go
// four at a time.
__attribute__((target("avx2"))) std::size_t windowed8(const float* frame, const float* window,
                                                      float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(out + i,
                         _mm256_mul_ps(_mm256_loadu_ps(frame + i), _mm256_loadu_ps(window + i)));
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t magnitudes8(const float* x, std::size_t n, float* out) {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 a = _mm256_loadu_ps(x + 2 * k);      // bins k .. k + 3
        const __m256 b = _mm256_loadu_ps(x + 2 * k + 8);  // bins k + 4 .. k + 7
        // Per 128-bit half: bins k, k + 1, k + 4, k + 5 | k + 2, k + 3, k + 6, k + 7.
        const __m256 re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 m =
            _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im)));
        // Pairs of bins back into order.
        _mm256_storeu_ps(out + k, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(m),
                                                                         _MM_SHUFFLE(3, 1, 2, 0))));
    }
    return k;
}

bool has_avx2() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

}  // namespace

Result<std::size_t> stft_frame_count(std::size_t sample_count, std::size_t frame_size,
                                     std::size_t hop_size) {
    // A frame of 1 would divide by zero in the window, a hop of 0 in the frame count.
    if (frame_size < 2) {
        return invalid_input(fmt::format("Frame size must be >= 2, got {}", frame_size));
    }
    if (hop_size == 0) return invalid_input("Hop size must be > 0");
    if (frame_size > fft::kMaxSize) {
        return invalid_input(
            fmt::format("Frame size must be <= {}, got {}", fft::kMaxSize, frame_size));
    }
    if (sample_count < frame_size) return std::size_t{0};
    return (sample_count - frame_size) / hop_size + 1;
}

Result<void> for_each_stft_frame(std::span<const float> samples, std::size_t frame_size,
                                 std::size_t hop_size,
                                 const std::function<void(std::span<const float>)>& consume) {
    auto count = stft_frame_count(samples.size(), frame_size, hop_size);
    if (!count) return std::unexpected(std::move(count.error()));
    const std::size_t frame_count = *count;
    if (frame_count == 0) return {};
    const std::size_t bin_count = frame_size / 2 + 1;

    std::vector<float> window(frame_size);
    const double denominator = static_cast<double>(frame_size - 1);
    for (std::size_t i = 0; i < frame_size; ++i) {
        window[i] = static_cast<float>(
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / denominator)));
    }

    auto plan = fft::RealForward::create(frame_size);
    if (!plan) return std::unexpected(std::move(plan.error()));

    // Frames are transformed a few at a time before they are handed on: the transform's tables
    // and the consumer's buffers then each stay in cache over several frames, rather than
    // evicting one another every frame.
    constexpr std::size_t kBatch = 8;
    const std::size_t batch = std::min(kBatch, frame_count);
    std::vector<float> out(batch * bin_count);
    const std::span<float> input = plan->input();
    const bool wide = has_avx2();
    for (std::size_t first = 0; first < frame_count; first += batch) {
        const std::size_t n = std::min(batch, frame_count - first);
        for (std::size_t b = 0; b < n; ++b) {
            const float* frame = samples.data() + (first + b) * hop_size;
            windowed(frame, window.data(), input.data(), frame_size,
                     wide ? windowed8(frame, window.data(), input.data(), frame_size) : 0);
            plan->execute();
            const auto bins = plan->output();
            float* row = out.data() + b * bin_count;
            magnitudes(
                bins, row,
                wide ? magnitudes8(reinterpret_cast<const float*>(bins.data()), bins.size(), row)
                     : 0);
        }
        for (std::size_t b = 0; b < n; ++b) {
            consume(std::span<const float>(out.data() + b * bin_count, bin_count));
        }
    }
    return {};
}

Result<Spectrogram> compute_stft(std::span<const float> samples, std::size_t frame_size,
                                 std::size_t hop_size) {
    auto count = stft_frame_count(samples.size(), frame_size, hop_size);
    if (!count) return std::unexpected(std::move(count.error()));
    Spectrogram spectrogram;
    spectrogram.reserve(*count);
    auto done = for_each_stft_frame(samples, frame_size, hop_size, [&](std::span<const float> f) {
        spectrogram.emplace_back(f.begin(), f.end());
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return spectrogram;
}

}  // namespace zorvat_dsp::features::chroma
