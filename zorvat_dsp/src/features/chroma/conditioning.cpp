#include "zorvat_dsp/features/chroma/conditioning.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "features/chroma/spectrogram_checks.hpp"

namespace zorvat_dsp::features::chroma {
namespace {

// Mask powers are evaluated in double: large magnitudes to a configurable power overflow f32,
// and inf / inf would turn the cell into NaN.
double power_of(double x, double p) {
    return p == 2.0 ? x * x : std::pow(x, p);
}

float sanitised(float v) {
    return std::isfinite(v) ? std::max(v, 0.0f) : 0.0f;
}

// Value at index n/2 of the ascending order (the upper middle one for even n); reorders values.
float median_of(std::vector<float>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

namespace {

bool has_avx2() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

// The moving mean's steps four bins at a time where the processor has AVX2: the same double
// operations as the scalar loops after them, which finish the row from the bin returned.
__attribute__((target("avx2"))) std::size_t add_row4(double* sums, const float* in, std::size_t n) {
    std::size_t b = 0;
    for (; b + 4 <= n; b += 4) {
        const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(in + b));
        _mm256_storeu_pd(sums + b, _mm256_add_pd(_mm256_loadu_pd(sums + b), v));
    }
    return b;
}

__attribute__((target("avx2"))) std::size_t subtract_row4(double* sums, const float* in,
                                                          std::size_t n) {
    std::size_t b = 0;
    for (; b + 4 <= n; b += 4) {
        const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(in + b));
        _mm256_storeu_pd(sums + b, _mm256_sub_pd(_mm256_loadu_pd(sums + b), v));
    }
    return b;
}

__attribute__((target("avx2"))) std::size_t mean_row4(const double* sums, double count, float* out,
                                                      std::size_t n) {
    const __m256d c = _mm256_set1_pd(count);
    std::size_t b = 0;
    for (; b + 4 <= n; b += 4) {
        _mm_storeu_ps(out + b, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_loadu_pd(sums + b), c)));
    }
    return b;
}

void add_row(double* sums, const float* in, std::size_t n) {
    std::size_t b = has_avx2() ? add_row4(sums, in, n) : 0;
    for (; b < n; ++b) sums[b] += in[b];
}

void subtract_row(double* sums, const float* in, std::size_t n) {
    std::size_t b = has_avx2() ? subtract_row4(sums, in, n) : 0;
    for (; b < n; ++b) sums[b] -= in[b];
}

void mean_row(const double* sums, double count, float* out, std::size_t n) {
    std::size_t b = has_avx2() ? mean_row4(sums, count, out, n) : 0;
    for (; b < n; ++b) out[b] = static_cast<float>(sums[b] / count);
}

// Calls row(j, smoothed) for every frame j in order with the moving mean of frames
// j - radius ... j + radius (clipped). The sums slide frame by frame in double, so memory is read
// in order and adding and removing thousands of frames leaves no visible drift.
// `leaving(lo)` gives frame lo as it was when it entered the window (row(j) may have changed it
// since); by default the frame itself.
template <class Row, class Leaving>
void for_each_smoothed_frame(const Spectrogram& spectrogram, std::size_t radius, Row&& row,
                             Leaving&& leaving) {
    const std::size_t frames = spectrogram.size();
    const std::size_t bins = spectrogram.front().size();
    std::vector<double> sums(bins, 0.0);
    std::vector<float> smoothed(bins);
    std::size_t lo = 0;
    std::size_t hi = 0;
    for (std::size_t j = 0; j < frames; ++j) {
        const std::size_t next_lo = j - std::min(j, radius);
        const std::size_t next_hi = frames - j > radius ? j + radius + 1 : frames;
        for (; hi < next_hi; ++hi) add_row(sums.data(), spectrogram[hi].data(), bins);
        for (; lo < next_lo; ++lo) subtract_row(sums.data(), leaving(lo).data(), bins);
        const double count = static_cast<double>(std::max<std::size_t>(hi - lo, 1));
        mean_row(sums.data(), count, smoothed.data(), bins);
        row(j, std::as_const(smoothed));
    }
}

template <class Row>
void for_each_smoothed_frame(const Spectrogram& spectrogram, std::size_t radius, Row&& row) {
    for_each_smoothed_frame(
        spectrogram, radius, row,
        [&](std::size_t lo) -> const std::vector<float>& { return spectrogram[lo]; });
}

// One cell of the harmonic time mask.
float masked(float x, float smoothed, double p) {
    const double s = std::max(static_cast<double>(x), 0.0);
    const double h = std::max(static_cast<double>(smoothed), 0.0);
    const double perc = std::max(s - h, 0.0);
    const double hp = power_of(h, p);
    return static_cast<float>(s * hp / (hp + power_of(perc, p) + 1e-12));
}

// masked_row at power 2, four cells at a time where the processor has AVX2, with the same double
// operations; returns the cells done.
__attribute__((target("avx2"))) std::size_t masked_row4(const float* x, const float* smoothed,
                                                        float* out, std::size_t n) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d tiny = _mm256_set1_pd(1e-12);
    std::size_t b = 0;
    for (; b + 4 <= n; b += 4) {
        const __m256d s = _mm256_max_pd(zero, _mm256_cvtps_pd(_mm_loadu_ps(x + b)));
        const __m256d h = _mm256_max_pd(zero, _mm256_cvtps_pd(_mm_loadu_ps(smoothed + b)));
        const __m256d perc = _mm256_max_pd(zero, _mm256_sub_pd(s, h));
        const __m256d hp = _mm256_mul_pd(h, h);
        const __m256d value =
            _mm256_div_pd(_mm256_mul_pd(s, hp),
                          _mm256_add_pd(_mm256_add_pd(hp, _mm256_mul_pd(perc, perc)), tiny));
        _mm_storeu_ps(out + b, _mm256_cvtpd_ps(value));
    }
    return b;
}

// masked() of a row, out[b] = masked(x[b], smoothed[b], p); out may be x. At the usual power 2
// four (masked_row4) or two cells at a time with the same double operations (max as maxpd(0, v)
// keeps a NaN or -0 as std::max(v, 0) does).
void masked_row(const float* x, const float* smoothed, float* out, std::size_t n, double p) {
    std::size_t b = 0;
    if (p == 2.0) {
        if (has_avx2()) b = masked_row4(x, smoothed, out, n);
        const __m128d zero = _mm_setzero_pd();
        const __m128d tiny = _mm_set1_pd(1e-12);
        // Two floats at a time through the 64-bit loads and stores, which may alias anything.
        const auto load2 = [](const float* at) {
            return _mm_cvtps_pd(
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
        };
        for (; b + 2 <= n; b += 2) {
            const __m128d s = _mm_max_pd(zero, load2(x + b));
            const __m128d h = _mm_max_pd(zero, load2(smoothed + b));
            const __m128d perc = _mm_max_pd(zero, _mm_sub_pd(s, h));
            const __m128d hp = _mm_mul_pd(h, h);
            const __m128d value = _mm_div_pd(
                _mm_mul_pd(s, hp), _mm_add_pd(_mm_add_pd(hp, _mm_mul_pd(perc, perc)), tiny));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + b),
                             _mm_castps_si128(_mm_cvtpd_ps(value)));
        }
    }
    for (; b < n; ++b) out[b] = masked(x[b], smoothed[b], p);
}

}  // namespace

Result<Spectrogram> smooth_spectrogram_time(const Spectrogram& spectrogram, std::size_t radius) {
    if (spectrogram.empty()) return Spectrogram{};
    if (radius == 0) return spectrogram;
    if (auto error = detail::check_frames(spectrogram)) return std::unexpected(std::move(*error));
    Spectrogram out(spectrogram.size());
    for_each_smoothed_frame(spectrogram, radius,
                            [&](std::size_t j, const std::vector<float>& row) { out[j] = row; });
    return out;
}

Result<Spectrogram> harmonic_spectrogram_time_mask(const Spectrogram& spectrogram,
                                                   std::size_t radius, float power) {
    if (spectrogram.empty()) return Spectrogram{};
    if (auto error = detail::check_frames(spectrogram)) return std::unexpected(std::move(*error));

    // The smoothed spectrogram is consumed row by row instead of being kept whole: the key
    // spectrogram is the largest array of the analysis.
    const double p = std::max(static_cast<double>(power), 1.0);
    Spectrogram out(spectrogram.size());
    const auto mask_row = [&](std::size_t j, const std::vector<float>& smoothed) {
        const auto& in = spectrogram[j];
        auto& row = out[j];
        row.resize(in.size());
        masked_row(in.data(), smoothed.data(), row.data(), in.size(), p);
    };
    if (radius == 0) {
        // Smoothing with radius 0 is the identity.
        for (std::size_t j = 0; j < spectrogram.size(); ++j) mask_row(j, spectrogram[j]);
    } else {
        for_each_smoothed_frame(spectrogram, radius, mask_row);
    }
    return out;
}

Result<void> apply_harmonic_time_mask(Spectrogram& spectrogram, std::size_t radius, float power) {
    if (spectrogram.empty()) return {};
    if (auto error = detail::check_frames(spectrogram)) return std::unexpected(std::move(*error));
    const double p = std::max(static_cast<double>(power), 1.0);
    if (radius == 0) {
        for (auto& row : spectrogram) masked_row(row.data(), row.data(), row.data(), row.size(), p);
        return {};
    }
    // Frame j is overwritten once its mask is known; the sums still need its old values until it
    // leaves the window radius + 1 frames later, so the last radius + 1 originals are kept.
    std::vector<std::vector<float>> originals(radius + 1);
    for_each_smoothed_frame(
        spectrogram, radius,
        [&](std::size_t j, const std::vector<float>& smoothed) {
            std::vector<float>& row = spectrogram[j];
            originals[j % (radius + 1)].assign(row.begin(), row.end());
            masked_row(row.data(), smoothed.data(), row.data(), row.size(), p);
        },
        [&](std::size_t lo) -> const std::vector<float>& { return originals[lo % (radius + 1)]; });
    return {};
}

StreamedHarmonicMask::StreamedHarmonicMask(std::size_t frames, std::size_t radius, float power,
                                           Row row)
    : frames_(frames),
      radius_(radius),
      power_(std::max(static_cast<double>(power), 1.0)),
      row_(std::move(row)) {}

std::span<const float> StreamedHarmonicMask::kept(std::size_t frame) const {
    return {ring_.data() + (frame % (2 * radius_ + 2)) * bins_, bins_};
}

void StreamedHarmonicMask::push(std::span<const float> frame) {
    if (received_ == 0) {
        bins_ = frame.size();
        ring_.assign((2 * radius_ + 2) * bins_, 0.0f);
        sums_.assign(bins_, 0.0);
        smoothed_.assign(bins_, 0.0f);
        masked_.assign(bins_, 0.0f);
    }
    std::copy(frame.begin(), frame.end(),
              ring_.begin() + static_cast<std::ptrdiff_t>((received_ % (2 * radius_ + 2)) * bins_));
    ++received_;
    // Row j needs the frames up to j + radius; it is sent as soon as they are here, when frame
    // j - radius - 1, the last to leave its window, is still kept.
    while (next_row_ < frames_ &&
           (frames_ - next_row_ > radius_ ? next_row_ + radius_ + 1 : frames_) <= received_) {
        emit();
    }
}

// One step of for_each_smoothed_frame and the mask of its row, in the same order of operations.
void StreamedHarmonicMask::emit() {
    const std::size_t j = next_row_++;
    const std::size_t next_lo = j - std::min(j, radius_);
    const std::size_t next_hi = frames_ - j > radius_ ? j + radius_ + 1 : frames_;
    for (; hi_ < next_hi; ++hi_) add_row(sums_.data(), kept(hi_).data(), bins_);
    for (; lo_ < next_lo; ++lo_) subtract_row(sums_.data(), kept(lo_).data(), bins_);
    const double count = static_cast<double>(std::max<std::size_t>(hi_ - lo_, 1));
    mean_row(sums_.data(), count, smoothed_.data(), bins_);
    masked_row(kept(j).data(), smoothed_.data(), masked_.data(), bins_, power_);
    row_(masked_);
}

Result<Spectrogram> harmonic_spectrogram_hpss_median_mask(
    const Spectrogram& spectrogram, std::uint32_t sample_rate, std::size_t fft_size,
    std::size_t frame_step, std::size_t time_half_width, std::size_t freq_half_width, float fmin,
    float fmax, float power) {
    if (spectrogram.empty()) return Spectrogram{};
    if (auto error = detail::check_frames(spectrogram)) return std::unexpected(std::move(*error));
    if (sample_rate == 0 || fft_size == 0) return spectrogram;

    const std::size_t frames = spectrogram.size();
    const std::size_t bins = spectrogram.front().size();
    const float sr = static_cast<float>(sample_rate);
    const float resolution = sr / static_cast<float>(fft_size);
    const float lo = std::max(fmin, 20.0f);
    const float hi = std::min(std::max(fmax, lo + 1.0f), sr / 2.0f);
    const auto clamp_bin = [bins](float b) {
        if (!(b > 0.0f)) return std::size_t{0};
        return b >= static_cast<float>(bins) ? bins : static_cast<std::size_t>(b);
    };
    const std::size_t b_lo = clamp_bin(std::floor(lo / resolution));
    const std::size_t b_hi = clamp_bin(std::ceil(hi / resolution));
    if (b_lo >= b_hi) return spectrogram;

    const std::size_t step = std::max<std::size_t>(frame_step, 1);
    const std::size_t analysed = (frames + step - 1) / step;
    const std::size_t width = b_hi - b_lo;
    std::vector<std::vector<float>> band(analysed, std::vector<float>(width));
    for (std::size_t d = 0; d < analysed; ++d) {
        for (std::size_t w = 0; w < width; ++w)
            band[d][w] = sanitised(spectrogram[d * step][b_lo + w]);
    }

    const double p = std::max(static_cast<double>(power), 1.0);
    std::vector<std::vector<float>> mask(analysed, std::vector<float>(width));
    std::vector<float> values;
    for (std::size_t d = 0; d < analysed; ++d) {
        const std::size_t t_lo = d - std::min(d, time_half_width);
        const std::size_t t_hi = std::min(analysed - 1, d + std::min(time_half_width, analysed));
        for (std::size_t w = 0; w < width; ++w) {
            values.clear();
            for (std::size_t e = t_lo; e <= t_hi; ++e) values.push_back(band[e][w]);
            const double harmonic = std::max(median_of(values), 0.0f);

            const std::size_t f_lo = w - std::min(w, freq_half_width);
            const std::size_t f_hi = std::min(width - 1, w + std::min(freq_half_width, width));
            values.assign(band[d].begin() + static_cast<std::ptrdiff_t>(f_lo),
                          band[d].begin() + static_cast<std::ptrdiff_t>(f_hi + 1));
            const double percussive = std::max(median_of(values), 0.0f);

            const double hp = power_of(harmonic, p);
            mask[d][w] = static_cast<float>(hp / (1e-12 + (hp + power_of(percussive, p))));
        }
    }

    Spectrogram out(frames, std::vector<float>(bins, 0.0f));
    for (std::size_t j = 0; j < frames; ++j) {
        const auto& m = mask[std::min(j / step, analysed - 1)];
        for (std::size_t w = 0; w < width; ++w) {
            out[j][b_lo + w] = sanitised(spectrogram[j][b_lo + w]) * m[w];
        }
    }
    return out;
}

}  // namespace zorvat_dsp::features::chroma
