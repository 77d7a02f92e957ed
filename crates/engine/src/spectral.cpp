#include "lumbra_engine/spectral.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <vector>

#include "log_rows.hpp"
#include "numeric.hpp"
#include "real_fft.hpp"

namespace lumbra_engine {
namespace {

constexpr std::size_t kFrame = 2048;
constexpr std::size_t kHop = 1024;
constexpr std::size_t kBins = 1024;
constexpr std::size_t kMinimumLength = 8192;
constexpr float kLoudFraction = 0.001f;
constexpr float kOnsetFactor = 1.4f;
constexpr double kReferenceRange = 90.0;  // dB below the loudest low-band level
constexpr double kFloorMargin = 10.0;     // dB above the quietest high-band level

// Per-frame values of the one spectral pass, plus the long-term power spectrum.
struct FramePass {
    std::vector<float> centroid;  // Hz, one per frame
    std::vector<float> energy;    // sum of squared magnitudes, one per frame
    std::vector<float> flux;      // positive log-magnitude rise, one per frame
    std::vector<double> power;    // [kBins], squared magnitudes summed over all frames
};

// Per bin of n interleaved ones, sqrt(re² + im²) and 100 · it + 1, four at a time with the
// operations of one at a time (correctly rounded square roots either way). Magnitudes of a frame
// of samples in [-1, 1] are far from overflow: no hypot needed.
void magnitudes(const float* x, std::size_t n, float* magnitude, float* scaled) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 hundred = _mm_set1_ps(100.0f);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 a = _mm_loadu_ps(x + 2 * k);
        const __m128 b = _mm_loadu_ps(x + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 m = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
        _mm_storeu_ps(magnitude + k, m);
        _mm_storeu_ps(scaled + k, _mm_add_ps(_mm_mul_ps(hundred, m), one));
    }
    for (; k < n; ++k) {
        const float re = x[2 * k];
        const float im = x[2 * k + 1];
        magnitude[k] = std::sqrt(re * re + im * im);
        scaled[k] = 100.0f * magnitude[k] + 1.0f;
    }
}

// A frame's per-bin terms of its sums (kBins of each), four at a time with the operations of one
// at a time: bin_width · (m · b), m², the rise max(level − previous, 0) (a NaN change gives 0),
// without a branch per bin; previous becomes level and power adds m² in double.
void bin_terms(const float* magnitude, const float* level, float bin_width, float* previous,
               float* weighted, float* energy, float* rise, double* power) {
    static_assert(kBins % 4 == 0);
    const __m128 width = _mm_set1_ps(bin_width);
    const __m128 four = _mm_set1_ps(4.0f);
    const __m128 zero = _mm_setzero_ps();
    // Bin indices as floats are exact far beyond kBins.
    __m128 index = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
    for (std::size_t b = 0; b < kBins; b += 4) {
        const __m128 m = _mm_loadu_ps(magnitude + b);
        _mm_storeu_ps(weighted + b, _mm_mul_ps(width, _mm_mul_ps(m, index)));
        _mm_storeu_ps(energy + b, _mm_mul_ps(m, m));
        const __m128 now = _mm_loadu_ps(level + b);
        const __m128 change = _mm_sub_ps(now, _mm_loadu_ps(previous + b));
        _mm_storeu_ps(rise + b, _mm_and_ps(_mm_cmpgt_ps(change, zero), change));
        _mm_storeu_ps(previous + b, now);
        const __m128d low = _mm_cvtps_pd(m);
        const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(m, m));
        _mm_storeu_pd(power + b, _mm_add_pd(_mm_loadu_pd(power + b), _mm_mul_pd(low, low)));
        _mm_storeu_pd(power + b + 2,
                      _mm_add_pd(_mm_loadu_pd(power + b + 2), _mm_mul_pd(high, high)));
        index = _mm_add_ps(index, four);
    }
}

FramePass frame_pass(std::span<const float> samples, float bin_width) {
    const std::size_t frames = numeric::frame_count(samples.size(), kFrame, kHop);
    FramePass pass;
    pass.centroid.reserve(frames);
    pass.energy.reserve(frames);
    pass.flux.reserve(frames);
    pass.power.assign(kBins, 0.0);

    RealFft fft(kFrame);
    std::vector<float> previous(kBins, 0.0f);
    std::vector<float> magnitude(kBins);
    std::vector<float> level(kBins);
    std::vector<float> weighted_terms(kBins);
    std::vector<float> energy_terms(kBins);
    std::vector<float> rise_terms(kBins);
    for (std::size_t k = 0; k < frames; ++k) {
        const auto spectrum = fft.transform(samples.data() + k * kHop);
        magnitudes(&spectrum[0][0], kBins, magnitude.data(), level.data());
        log_rows(level.data(), level.data(), kBins);
        bin_terms(magnitude.data(), level.data(), bin_width, previous.data(), weighted_terms.data(),
                  energy_terms.data(), rise_terms.data(), pass.power.data());
        // The four sums run together, each adding in bin order.
        float weighted = 0.0f;
        float total = 0.0f;
        float energy = 0.0f;
        float flux = 0.0f;
        for (std::size_t b = 0; b < kBins; ++b) {
            weighted += weighted_terms[b];
            total += magnitude[b];
            energy += energy_terms[b];
            flux += rise_terms[b];
        }
        pass.centroid.push_back(total > 0.0f ? weighted / total : 0.0f);
        pass.energy.push_back(energy);
        pass.flux.push_back(flux);
    }
    return pass;
}

float median_brightness(const FramePass& pass, const std::vector<std::size_t>& loud) {
    std::vector<float> centroids;
    centroids.reserve(loud.size());
    for (std::size_t k : loud) centroids.push_back(pass.centroid[k]);
    std::ranges::sort(centroids, [](float a, float b) { return std::strong_order(a, b) < 0; });
    return centroids[centroids.size() / 2];
}

float onset_rate(const std::vector<float>& flux, const std::vector<std::size_t>& loud,
                 float hop_seconds) {
    const std::size_t frames = flux.size();
    const std::size_t reach = numeric::to_index(std::round(0.25f / hop_seconds));
    const std::size_t gap = numeric::to_index(std::ceil(0.05f / hop_seconds));
    std::size_t count = 0;
    bool counted_any = false;
    std::size_t last = 0;
    for (std::size_t j : loud) {
        if (j == 0 || j + 1 >= frames) continue;
        if (!(flux[j] >= flux[j - 1] && flux[j] >= flux[j + 1])) continue;
        const std::size_t from = j > reach ? j - reach : 0;
        const std::size_t to = std::min(frames, j + reach + 1);
        float sum = 0.0f;
        for (std::size_t i = from; i < to; ++i) sum += flux[i];
        const float mean = sum / static_cast<float>(to - from);
        if (!(flux[j] > kOnsetFactor * mean)) continue;
        // A candidate too close to the last counted onset is dropped and does not restart the gap.
        if (counted_any && j - last < gap) continue;
        ++count;
        counted_any = true;
        last = j;
    }
    return static_cast<float>(count) / (hop_seconds * static_cast<float>(loud.size()));
}

float cutoff(const std::vector<double>& power, float bin_width) {
    const auto width =
        static_cast<std::ptrdiff_t>(numeric::to_index(std::ceil(100.0f / bin_width)));
    const auto bins = static_cast<std::ptrdiff_t>(kBins);
    std::vector<double> db(kBins);
    for (std::ptrdiff_t i = 0; i < bins; ++i) {
        const std::ptrdiff_t from = std::max<std::ptrdiff_t>(i - width, 0);
        const std::ptrdiff_t to = i < bins - width ? i + width + 1 : bins;
        double sum = 0.0;
        for (std::ptrdiff_t k = from; k < to; ++k) sum += power[static_cast<std::size_t>(k)];
        const double mean = sum / static_cast<double>(to - from);
        db[static_cast<std::size_t>(i)] = 10.0 * std::log10(std::fmax(mean, 1e-30));
    }
    const auto lo = static_cast<std::ptrdiff_t>(
        std::min<std::size_t>(numeric::to_index(100.0f / bin_width), kBins - 1));
    const auto hi = static_cast<std::ptrdiff_t>(
        std::min<std::size_t>(numeric::to_index(5000.0f / bin_width), kBins - 1));

    double loudest = std::numeric_limits<double>::lowest();
    for (std::ptrdiff_t i = lo; i < hi; ++i) loudest = std::fmax(loudest, db[i]);
    // At low rates the floor band is empty (its end lies below the 5000 Hz bin): nothing can
    // then stand above the floor and the cut-off is 0.
    double quietest = std::numeric_limits<double>::max();
    for (std::ptrdiff_t i = hi; i < bins - width; ++i) quietest = std::fmin(quietest, db[i]);
    const double threshold = std::fmax(loudest - kReferenceRange, quietest + kFloorMargin);

    for (std::ptrdiff_t i = bins - 1; i > hi; --i) {
        if (db[static_cast<std::size_t>(i)] > threshold) return bin_width * static_cast<float>(i);
    }
    return 0.0f;
}

}  // namespace

SpectralValues spectral(std::span<const float> samples, std::uint32_t sample_rate) {
    if (samples.size() < kMinimumLength || sample_rate == 0) return {};
    const float bin_width = static_cast<float>(sample_rate) / static_cast<float>(kFrame);
    const float hop_seconds = static_cast<float>(kHop) / static_cast<float>(sample_rate);

    const FramePass pass = frame_pass(samples, bin_width);
    float loudest = 0.0f;
    for (float e : pass.energy) loudest = std::fmax(loudest, e);
    std::vector<std::size_t> loud;
    for (std::size_t k = 0; k < pass.energy.size(); ++k) {
        if (pass.energy[k] > kLoudFraction * loudest) loud.push_back(k);
    }
    if (loud.empty()) return {};

    return {
        .brightness = median_brightness(pass, loud),
        .onset_rate = onset_rate(pass.flux, loud, hop_seconds),
        .cutoff_hz = cutoff(pass.power, bin_width),
    };
}

}  // namespace lumbra_engine
