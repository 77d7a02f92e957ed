#include "grid/signals.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <numbers>

#include "log_rows.hpp"
#include "numeric.hpp"
#include "real_fft.hpp"
#include "row_sums.hpp"

namespace lumbra_engine::grid {
namespace {

constexpr float kOnsetFactor = 1.3f;
constexpr float kOnsetReach = 0.1f;  // seconds either side for the local mean
constexpr double kNearPhase = 0.15;  // of a period
constexpr double kSupportWindow = 0.03;
constexpr double kBeatEnergyBefore = 0.01;
constexpr double kBeatEnergyAfter = 0.09;
constexpr std::size_t kPhaseBins = 64;
// A kick's bass is loudest in the first 50 ms after its beat and nearly gone 60 ms later; a bass
// note holds its level through both windows.
constexpr double kAttackFrom = -0.005;
constexpr double kAttackTo = 0.045;
constexpr double kTailFrom = 0.06;
constexpr double kTailTo = 0.11;
constexpr float kFrameCentre = 2.0f;  // hops from a frame's start to its centre

std::size_t bin_of(double hz, std::uint32_t sample_rate) {
    const double bin = std::round(hz * static_cast<double>(kFrameSize) / sample_rate);
    return std::clamp<std::size_t>(numeric::to_index(bin), 1, kFrameSize / 2);
}

// Signed distance of x from the nearest whole period, as a fraction of the period: [-0.5, 0.5].
double phase_offset(double x, double period) {
    return numeric::frac(x / period + 0.5) - 0.5;
}

// 1 + 1000·sqrt(re² + im²) of n interleaved bins, four at a time with the operations of one at a
// time (correctly rounded square roots either way).
void scaled_magnitudes(const float* x, std::size_t n, float* out) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(1000.0f);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 a = _mm_loadu_ps(x + 2 * k);
        const __m128 b = _mm_loadu_ps(x + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 m = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
        _mm_storeu_ps(out + k, _mm_add_ps(one, _mm_mul_ps(scale, m)));
    }
    for (; k < n; ++k) {
        const float re = x[2 * k];
        const float im = x[2 * k + 1];
        out[k] = 1.0f + 1000.0f * std::sqrt(re * re + im * im);
    }
}

// rise[j] = max(level[j] − previous[j], 0) (a NaN change gives 0), then previous = level; four
// at a time, without the branch a comparison per bin costs where rises and falls alternate.
void rises(const float* level, float* previous, float* rise, std::size_t n) {
    const __m128 zero = _mm_setzero_ps();
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 now = _mm_loadu_ps(level + j);
        const __m128 change = _mm_sub_ps(now, _mm_loadu_ps(previous + j));
        _mm_storeu_ps(rise + j, _mm_and_ps(_mm_cmpgt_ps(change, zero), change));
        _mm_storeu_ps(previous + j, now);
    }
    for (; j < n; ++j) {
        const float change = level[j] - previous[j];
        rise[j] = change > 0.0f ? change : 0.0f;
        previous[j] = level[j];
    }
}

}  // namespace

Signals signals(std::span<const float> samples, std::uint32_t sample_rate) {
    Signals out;
    out.frame_rate = static_cast<float>(sample_rate) / static_cast<float>(kHop);
    const std::size_t frames = numeric::frame_count(samples.size(), kFrameSize, kHop);
    if (frames == 0 || sample_rate == 0) return out;

    const std::size_t b30 = bin_of(30.0, sample_rate);
    const std::size_t b150 = bin_of(150.0, sample_rate);
    const std::size_t b200 = bin_of(200.0, sample_rate);
    const std::size_t b16k = bin_of(16000.0, sample_rate);
    const std::size_t flux_end = std::max(b200, b16k);

    out.bass_energy.reserve(frames);
    std::vector<float> broad_flux(frames);
    std::vector<float> bass_flux(frames);
    std::vector<float> previous(kFrameSize / 2 + 1, 0.0f);
    std::vector<float> scaled(kFrameSize / 2 + 1, 0.0f);
    std::vector<float> rise(kFrameSize / 2 + 1, 0.0f);
    // The broad sums, the longest, of four frames at a time from their rises kept side by side.
    constexpr std::size_t kRows = 4;
    const std::size_t broad_bins = b16k > b30 ? b16k - b30 : 0;
    std::vector<float> rows(kRows * broad_bins);
    const auto broad_sums = [&](std::size_t last) {
        if (last % kRows == kRows - 1) {
            float sums[kRows];
            four_row_sums(rows.data(), broad_bins, broad_bins, sums);
            for (std::size_t l = 0; l < kRows; ++l) broad_flux[last - (kRows - 1) + l] = sums[l];
        } else if (last + 1 == frames) {
            for (std::size_t k = last - last % kRows; k <= last; ++k) {
                broad_flux[k] = row_sum(rows.data() + (k % kRows) * broad_bins, broad_bins);
            }
        }
    };
    RealFft fft(kFrameSize);
    for (std::size_t k = 0; k < frames; ++k) {
        const auto x = fft.transform(samples.data() + k * kHop);
        float energy = 0.0f;
        for (std::size_t j = 1; j <= b150; ++j) energy += x[j][0] * x[j][0] + x[j][1] * x[j][1];
        out.bass_energy.push_back(energy);

        // Frames of samples in [-1, 1] are far from overflow: no hypot needed.
        scaled_magnitudes(&x[b30][0], flux_end - b30, scaled.data() + b30);
        log_rows(scaled.data() + b30, scaled.data() + b30, flux_end - b30);
        rises(scaled.data() + b30, previous.data() + b30, rise.data() + b30, flux_end - b30);
        // Each sum adds its bins in ascending order.
        std::copy_n(rise.data() + b30, broad_bins, rows.data() + (k % kRows) * broad_bins);
        broad_sums(k);
        float bass = 0.0f;
        for (std::size_t j = b30; j < b200; ++j) bass += rise[j];
        bass_flux[k] = bass;
    }
    out.bass = pick_onsets(bass_flux, out.frame_rate);
    out.broad = pick_onsets(broad_flux, out.frame_rate);
    return out;
}

std::vector<Onset> pick_onsets(std::span<const float> v, float frame_rate) {
    std::vector<Onset> out;
    const std::size_t frames = v.size();
    if (frames < 3) return out;
    const std::size_t reach = numeric::to_index(std::trunc(kOnsetReach * frame_rate));
    for (std::size_t j = 1; j + 2 <= frames; ++j) {
        if (!(v[j] > v[j - 1] && v[j] >= v[j + 1])) continue;
        const std::size_t from = j > reach ? j - reach : 0;
        const std::size_t to = std::min(frames, j + reach + 1);
        float sum = 0.0f;
        for (std::size_t i = from; i < to; ++i) sum += v[i];
        const float mean = sum / static_cast<float>(to - from);
        if (v[j] > kOnsetFactor * mean) {
            // j + 2 hops is the centre of frame j.
            out.push_back(
                {.time = static_cast<float>(j + 2) / frame_rate, .strength = v[j] - mean});
        }
    }
    return out;
}

namespace {

// The score of a fold: c times the sum of squares over the squared total.
double fold_score(std::span<const double> acc, std::size_t c) {
    double squares = 0.0;
    double total = 0.0;
    for (double a : acc) {
        squares += a * a;
        total += a;
    }
    return squares * static_cast<double>(c) / std::max(total * total, 1e-12);
}

struct FoldShape {
    std::size_t bins = 0;  // c, the frames per period rounded; 0: the score is 0
    double ratio = 0.0;    // c over the frames per period, at most about 2
};

FoldShape fold_shape(double frame_rate, double period) {
    const double frames_per_period = frame_rate * period;
    const std::size_t c = numeric::to_index(std::round(frames_per_period));
    // Less than half a frame per period: the score's factor c is 0.
    if (c == 0 || !std::isfinite(frames_per_period)) return {};
    return {.bins = c, .ratio = static_cast<double>(c) / frames_per_period};
}

// Four folds in one pass over the energy, each frame's bin of each computed as `periodicity`
// does (the products and their truncation the same, two to a register) and each bin adding its
// frames in the same order, so each score equals periodicity's. Needs every fold at least 3 bins
// wide, so that a frame moves its bin on by less than a whole fold, and fewer than 2^30 frames.
void four_folds(std::span<const float> energy, const FoldShape (&shape)[4],
                std::vector<double>& acc, double (&out)[4]) {
    std::size_t offset[4];
    std::size_t size = 0;
    for (std::size_t p = 0; p < 4; ++p) {
        offset[p] = size;
        size += shape[p].bins;
    }
    acc.assign(size, 0.0);
    double* a0 = acc.data() + offset[0];
    double* a1 = acc.data() + offset[1];
    double* a2 = acc.data() + offset[2];
    double* a3 = acc.data() + offset[3];
    const __m128d r01 = _mm_set_pd(shape[1].ratio, shape[0].ratio);
    const __m128d r23 = _mm_set_pd(shape[3].ratio, shape[2].ratio);
    const __m128i bins =
        _mm_set_epi32(static_cast<int>(shape[3].bins), static_cast<int>(shape[2].bins),
                      static_cast<int>(shape[1].bins), static_cast<int>(shape[0].bins));
    __m128i previous = _mm_setzero_si128();
    __m128i q = _mm_setzero_si128();
    __m128d at = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0);
    alignas(16) std::int32_t index[4];
    for (std::size_t i = 0; i < energy.size(); ++i) {
        const __m128i w01 = _mm_cvttpd_epi32(_mm_mul_pd(r01, at));
        const __m128i w23 = _mm_cvttpd_epi32(_mm_mul_pd(r23, at));
        const __m128i whole = _mm_unpacklo_epi64(w01, w23);
        q = _mm_add_epi32(q, _mm_sub_epi32(whole, previous));
        previous = whole;
        q = _mm_sub_epi32(q, _mm_andnot_si128(_mm_cmpgt_epi32(bins, q), bins));
        _mm_store_si128(reinterpret_cast<__m128i*>(index), q);
        const double e = energy[i];
        a0[index[0]] += e;
        a1[index[1]] += e;
        a2[index[2]] += e;
        a3[index[3]] += e;
        at = _mm_add_pd(at, one);
    }
    for (std::size_t p = 0; p < 4; ++p) {
        out[p] = fold_score(std::span<const double>(acc.data() + offset[p], shape[p].bins),
                            shape[p].bins);
    }
}

// The same for eight folds where the processor has AVX-512: the eight products in one register,
// truncated and reduced as four_folds does them, so each score again equals periodicity's.
__attribute__((target("avx512f,avx512vl,avx2,sse4.1"))) void eight_folds(
    std::span<const float> energy, const FoldShape (&shape)[8], std::vector<double>& acc,
    double (&out)[8]) {
    std::size_t offset[8];
    std::size_t size = 0;
    for (std::size_t p = 0; p < 8; ++p) {
        offset[p] = size;
        size += shape[p].bins;
    }
    acc.assign(size, 0.0);
    double* a[8];
    alignas(64) double ratios[8];
    alignas(32) std::int32_t widths[8];
    for (std::size_t p = 0; p < 8; ++p) {
        a[p] = acc.data() + offset[p];
        ratios[p] = shape[p].ratio;
        widths[p] = static_cast<std::int32_t>(shape[p].bins);
    }
    const __m512d ratio = _mm512_load_pd(ratios);
    const __m256i bins = _mm256_load_si256(reinterpret_cast<const __m256i*>(widths));
    __m256i previous = _mm256_setzero_si256();
    __m256i q = _mm256_setzero_si256();
    __m512d at = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    for (std::size_t i = 0; i < energy.size(); ++i) {
        // Zero-masked with every lane kept: GCC 12's plain form reads an undefined register.
        const __m256i whole = _mm512_maskz_cvttpd_epi32(0xff, _mm512_mul_pd(ratio, at));
        q = _mm256_add_epi32(q, _mm256_sub_epi32(whole, previous));
        previous = whole;
        q = _mm256_sub_epi32(q, _mm256_andnot_si256(_mm256_cmpgt_epi32(bins, q), bins));
        // The bins straight from the register, two to a general one: a store and reloads of
        // them would wait on store forwarding every frame.
        const __m128i lo = _mm256_castsi256_si128(q);
        const __m128i hi = _mm256_extracti128_si256(q, 1);
        const auto q01 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lo));
        const auto q23 = static_cast<std::uint64_t>(_mm_extract_epi64(lo, 1));
        const auto q45 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(hi));
        const auto q67 = static_cast<std::uint64_t>(_mm_extract_epi64(hi, 1));
        const double e = energy[i];
        a[0][q01 & 0xffffffffu] += e;
        a[1][q01 >> 32] += e;
        a[2][q23 & 0xffffffffu] += e;
        a[3][q23 >> 32] += e;
        a[4][q45 & 0xffffffffu] += e;
        a[5][q45 >> 32] += e;
        a[6][q67 & 0xffffffffu] += e;
        a[7][q67 >> 32] += e;
        at = _mm512_add_pd(at, one);
    }
    for (std::size_t p = 0; p < 8; ++p) {
        out[p] = fold_score(std::span<const double>(acc.data() + offset[p], shape[p].bins),
                            shape[p].bins);
    }
}

bool has_avx512() {
    static const bool wide =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return wide;
}

// Whether four_folds (and eight_folds) can fold a period of this shape.
bool foldable(const FoldShape& shape) {
    return shape.bins >= 3 && shape.bins < (std::size_t{1} << 30);
}

}  // namespace

double periodicity(std::span<const float> energy, double frame_rate, double period) {
    const FoldShape shape = fold_shape(frame_rate, period);
    if (shape.bins == 0) return 0.0;
    const std::size_t bins = shape.bins;
    const double ratio = shape.ratio;
    std::vector<double> acc(bins, 0.0);
    // q = trunc(ratio * i) mod bins, with the reduction carried along instead of divided out.
    std::size_t previous = 0;
    std::size_t q = 0;
    for (std::size_t i = 0; i < energy.size(); ++i) {
        // Through a signed integer: one conversion instruction, the same value this far below
        // 2^63.
        const auto whole =
            static_cast<std::size_t>(static_cast<std::int64_t>(ratio * static_cast<double>(i)));
        q += whole - previous;
        previous = whole;
        while (q >= bins) q -= bins;
        acc[q] += energy[i];
    }
    return fold_score(acc, bins);
}

std::vector<double> periodicities(std::span<const float> energy, double frame_rate,
                                  std::span<const double> periods) {
    std::vector<double> out(periods.size(), 0.0);
    std::vector<double> acc;
    const bool short_enough = energy.size() < (std::size_t{1} << 30);
    // Four periods from k: folded together when all four can be, else one by one.
    const auto four_from = [&](std::size_t k) {
        FoldShape shape[4];
        bool wide = true;
        for (std::size_t p = 0; p < 4; ++p) {
            shape[p] = fold_shape(frame_rate, periods[k + p]);
            wide = wide && foldable(shape[p]);
        }
        if (!wide) {
            for (std::size_t p = 0; p < 4; ++p) {
                out[k + p] = periodicity(energy, frame_rate, periods[k + p]);
            }
            return;
        }
        double scores[4];
        four_folds(energy, shape, acc, scores);
        for (std::size_t p = 0; p < 4; ++p) out[k + p] = scores[p];
    };
    std::size_t k = 0;
    for (; short_enough && has_avx512() && k + 8 <= periods.size(); k += 8) {
        FoldShape shape[8];
        bool wide = true;
        for (std::size_t p = 0; p < 8; ++p) {
            shape[p] = fold_shape(frame_rate, periods[k + p]);
            wide = wide && foldable(shape[p]);
        }
        if (!wide) {
            four_from(k);
            four_from(k + 4);
            continue;
        }
        double scores[8];
        eight_folds(energy, shape, acc, scores);
        for (std::size_t p = 0; p < 8; ++p) out[k + p] = scores[p];
    }
    for (; short_enough && k + 4 <= periods.size(); k += 4) four_from(k);
    for (; k < periods.size(); ++k) out[k] = periodicity(energy, frame_rate, periods[k]);
    return out;
}

double coherence(std::span<const Onset> onsets, double period) {
    double c = 0.0;
    double s = 0.0;
    double w = 0.0;
    for (const Onset& o : onsets) {
        const double theta = 2.0 * std::numbers::pi * o.time / period;
        c += o.strength * std::cos(theta);
        s += o.strength * std::sin(theta);
        w += o.strength;
    }
    return std::sqrt(c * c + s * s) / std::max(w, 1e-9);
}

double phase_histogram(std::span<const Onset> onsets, double period) {
    constexpr std::size_t n = kPhaseBins;
    double h[n] = {};
    for (const Onset& o : onsets) {
        const std::size_t q = numeric::to_index(numeric::frac(o.time / period) * n) % n;
        h[q] += o.strength;
    }
    std::size_t peak = 0;
    double highest = 0.0;
    for (std::size_t q = 0; q < n; ++q) {
        const double smoothed = h[(q + n - 1) % n] + 2.0 * h[q] + h[(q + 1) % n];
        if (q == 0 || smoothed >= highest) {
            highest = smoothed;
            peak = q;
        }
    }
    double weighted = 0.0;
    double total = 0.0;
    // Bins peak - 2 .. peak + 2, read around the circle but weighted at unwrapped positions.
    for (std::size_t k = 0; k < 5; ++k) {
        const double value = h[(peak + n - 2 + k) % n];
        const double position = static_cast<double>(peak) - 2.0 + static_cast<double>(k);
        weighted += value * (position + 0.5);
        total += value;
    }
    const double centroid = weighted / std::max(total, 1e-9);
    return period * numeric::frac(centroid / static_cast<double>(n));
}

std::vector<Onset> near_phase(std::span<const Onset> onsets, double reference, double period) {
    std::vector<Onset> out;
    for (const Onset& o : onsets) {
        if (std::fabs(phase_offset(o.time - reference, period)) < kNearPhase) out.push_back(o);
    }
    return out;
}

double support(std::span<const Onset> onsets, double phase, double period) {
    double sum = 0.0;
    for (const Onset& o : onsets) {
        if (period * std::fabs(phase_offset(o.time - phase, period)) < kSupportWindow) {
            sum += o.strength;
        }
    }
    return sum;
}

double beat_energy(std::span<const float> energy, double frame_rate, double reference,
                   double period) {
    double sum = 0.0;
    for (std::size_t i = 0; i < energy.size(); ++i) {
        const double d =
            period * phase_offset(static_cast<double>(i) / frame_rate - reference, period);
        if (d >= -kBeatEnergyBefore && d <= kBeatEnergyAfter) sum += energy[i];
    }
    return sum;
}

double kick_energy(std::span<const float> energy, double frame_rate, double reference,
                   double period) {
    if (energy.empty() || !(frame_rate > 0.0) || !(period > 0.0)) return 0.0;
    const double first = std::floor(-reference / period) - 1.0;
    const double span = static_cast<double>(energy.size() + 2) / frame_rate / period;
    const std::size_t beats = numeric::to_index(span) + 3;
    std::vector<double> attack(beats, 0.0);
    std::vector<double> tail(beats, 0.0);
    for (std::size_t i = 0; i < energy.size(); ++i) {
        const double at = (static_cast<double>(i) + kFrameCentre) / frame_rate;
        const double k = std::round((at - reference) / period);
        const double d = at - reference - k * period;
        const std::size_t beat = numeric::to_index(k - first);
        if (beat >= beats) continue;
        if (d >= kAttackFrom && d <= kAttackTo) attack[beat] += energy[i];
        if (d >= kTailFrom && d <= kTailTo) tail[beat] += energy[i];
    }
    std::vector<double> kick(beats);
    double level = 0.0;
    for (std::size_t b = 0; b < beats; ++b) {
        kick[b] = std::max(attack[b] - tail[b], 0.0);
        level += attack[b];
    }
    level /= static_cast<double>(beats);
    if (!(level > 0.0)) return 0.0;
    // The median: a kick on most beats counts, a kick on a few does not, whatever its level.
    const auto mid = kick.begin() + static_cast<std::ptrdiff_t>(beats / 2);
    std::ranges::nth_element(kick, mid);
    return *mid / level;
}

bool clear_pulse(std::span<const float> energy, double frame_rate, double period) {
    const std::size_t p = numeric::to_index(std::round(period * frame_rate));
    if (p < 8) return false;
    std::vector<double> fold(p, 0.0);
    for (std::size_t i = 0; i < energy.size(); ++i) {
        const double phase = numeric::frac((static_cast<double>(i) / frame_rate) / period);
        fold[numeric::to_index(phase * static_cast<double>(p)) % p] += energy[i];
    }
    std::ranges::sort(fold, [](double a, double b) { return std::strong_order(a, b) < 0; });
    return fold.back() >= 1.5 * fold[p / 2];
}

}  // namespace lumbra_engine::grid
