#include "grid/signals.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <numbers>

#include "log_rows.hpp"
#include "numeric.hpp"
#include "real_fft.hpp"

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
    RealFft fft(kFrameSize);
    for (std::size_t k = 0; k < frames; ++k) {
        const auto x = fft.transform(samples.data() + k * kHop);
        float energy = 0.0f;
        for (std::size_t j = 1; j <= b150; ++j) energy += x[j][0] * x[j][0] + x[j][1] * x[j][1];
        out.bass_energy.push_back(energy);

        // Frames of samples in [-1, 1] are far from overflow: no hypot needed.
        scaled_magnitudes(&x[b30][0], flux_end - b30, scaled.data() + b30);
        log_rows(scaled.data() + b30, scaled.data() + b30, flux_end - b30);
        float broad = 0.0f;
        float bass = 0.0f;
        for (std::size_t j = b30; j < flux_end; ++j) {
            const float level = scaled[j];
            const float change = level - previous[j];
            const float rise = change > 0.0f ? change : 0.0f;
            previous[j] = level;
            if (j < b16k) broad += rise;
            if (j < b200) bass += rise;
        }
        broad_flux[k] = broad;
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

double periodicity(std::span<const float> energy, double frame_rate, double period) {
    const double frames_per_period = frame_rate * period;
    const std::size_t c = numeric::to_index(std::round(frames_per_period));
    // Less than half a frame per period: the score's factor c is 0.
    if (c == 0 || !std::isfinite(frames_per_period)) return 0.0;
    const std::size_t bins = c;
    // At most about 2, so ratio * i stays far inside the exact range of a double.
    const double ratio = static_cast<double>(c) / frames_per_period;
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
    double squares = 0.0;
    double total = 0.0;
    for (double a : acc) {
        squares += a * a;
        total += a;
    }
    return squares * static_cast<double>(c) / std::max(total * total, 1e-12);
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
