#include "features/period/novelty_pass.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>

#include <cmath>

#include "features/lanes/transpose.hpp"
#include "features/period/size_cast.hpp"

namespace zorvat_dsp::features::period::detail {
namespace {

// The maximum written as a comparison, not fmaxf: no call, and the compiler may vectorise it.
// Neither operand is ever NaN here.
inline float larger(float a, float b) {
    return a > b ? a : b;
}

// ln(1 + max(x, 0)) of n finite values, four at a time: logf of Cephes (the mantissa in
// [√½, √2), a degree-8 polynomial, ln 2 in two parts) on u = 1 + x, with the first-order
// correction for the rounding of u. Within two units in the last place of log1pf; NaN gives 0.
// The first multiple of eight values go eight at a time where the processor has AVX2: the same
// operations on wider registers, so the same values; the rest four at a time, then the last
// n mod 4 by log1pf itself, as without it.
__attribute__((target("avx2"))) std::size_t log1p_rows8(const float* in, float* out,
                                                        std::size_t n) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 sqrt_half = _mm256_set1_ps(0.707106781186547524f);
    const __m256i mantissa_mask = _mm256_set1_epi32(0x007fffff);
    const __m256i half_exponent = _mm256_set1_epi32(0x3f000000);
    const __m256i bias = _mm256_set1_epi32(126);
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 x = _mm256_max_ps(_mm256_loadu_ps(in + k), zero);
        const __m256 u = _mm256_add_ps(one, x);
        // u = m · 2^e with m in [0.5, 1).
        const __m256i bits = _mm256_castps_si256(u);
        __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), bias));
        __m256 m = _mm256_castsi256_ps(
            _mm256_or_si256(_mm256_and_si256(bits, mantissa_mask), half_exponent));
        // m below √½: take 2m − 1 and one less in the exponent, else m − 1.
        const __m256 small = _mm256_cmp_ps(m, sqrt_half, _CMP_LT_OS);
        e = _mm256_sub_ps(e, _mm256_and_ps(one, small));
        const __m256 f = _mm256_sub_ps(_mm256_add_ps(m, _mm256_and_ps(m, small)), one);
        const __m256 z = _mm256_mul_ps(f, f);
        // Written out, not looped over a list: the coefficients stay in registers.
        __m256 y = _mm256_set1_ps(7.0376836292e-2f);
        y = _mm256_add_ps(_mm256_mul_ps(y, f), _mm256_set1_ps(-1.1514610310e-1f));
        y = _mm256_add_ps(_mm256_mul_ps(y, f), _mm256_set1_ps(1.1676998740e-1f));
        y = _mm256_add_ps(_mm256_mul_ps(y, f), _mm256_set1_ps(-1.2420140846e-1f));
        y = _mm256_add_ps(_mm256_mul_ps(y, f), _mm256_set1_ps(1.4249322787e-1f));
        y = _mm256_add_ps(_mm256_mul_ps(y, f), _mm256_set1_ps(-1.6668057665e-1f));
        y = _mm256_add_ps(_mm256_mul_ps(y, f), _mm256_set1_ps(2.0000714765e-1f));
        y = _mm256_add_ps(_mm256_mul_ps(y, f), _mm256_set1_ps(-2.4999993993e-1f));
        y = _mm256_add_ps(_mm256_mul_ps(y, f), _mm256_set1_ps(3.3333331174e-1f));
        y = _mm256_mul_ps(_mm256_mul_ps(y, f), z);
        y = _mm256_add_ps(y, _mm256_mul_ps(e, _mm256_set1_ps(-2.12194440e-4f)));
        y = _mm256_sub_ps(y, _mm256_mul_ps(half, z));
        __m256 r = _mm256_add_ps(f, y);
        r = _mm256_add_ps(r, _mm256_mul_ps(e, _mm256_set1_ps(0.693359375f)));
        // ln(1 + x) = ln u − (u − 1 − x) / u, for the rounding of 1 + x.
        r = _mm256_sub_ps(r, _mm256_div_ps(_mm256_sub_ps(_mm256_sub_ps(u, one), x), u));
        _mm256_storeu_ps(out + k, r);
    }
    return k;
}

void log1p_rows4(const float* in, float* out, std::size_t n, std::size_t k) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 sqrt_half = _mm_set1_ps(0.707106781186547524f);
    const __m128i mantissa_mask = _mm_set1_epi32(0x007fffff);
    const __m128i half_exponent = _mm_set1_epi32(0x3f000000);
    const __m128i bias = _mm_set1_epi32(126);
    for (; k + 4 <= n; k += 4) {
        const __m128 x = _mm_max_ps(_mm_loadu_ps(in + k), zero);
        const __m128 u = _mm_add_ps(one, x);
        // u = m · 2^e with m in [0.5, 1).
        const __m128i bits = _mm_castps_si128(u);
        __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), bias));
        __m128 m =
            _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, mantissa_mask), half_exponent));
        // m below √½: take 2m − 1 and one less in the exponent, else m − 1.
        const __m128 small = _mm_cmplt_ps(m, sqrt_half);
        e = _mm_sub_ps(e, _mm_and_ps(one, small));
        const __m128 f = _mm_sub_ps(_mm_add_ps(m, _mm_and_ps(m, small)), one);
        const __m128 z = _mm_mul_ps(f, f);
        // Written out, not looped over a list: the coefficients stay in registers.
        __m128 y = _mm_set1_ps(7.0376836292e-2f);
        y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(-1.1514610310e-1f));
        y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(1.1676998740e-1f));
        y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(-1.2420140846e-1f));
        y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(1.4249322787e-1f));
        y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(-1.6668057665e-1f));
        y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(2.0000714765e-1f));
        y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(-2.4999993993e-1f));
        y = _mm_add_ps(_mm_mul_ps(y, f), _mm_set1_ps(3.3333331174e-1f));
        y = _mm_mul_ps(_mm_mul_ps(y, f), z);
        y = _mm_add_ps(y, _mm_mul_ps(e, _mm_set1_ps(-2.12194440e-4f)));
        y = _mm_sub_ps(y, _mm_mul_ps(half, z));
        __m128 r = _mm_add_ps(f, y);
        r = _mm_add_ps(r, _mm_mul_ps(e, _mm_set1_ps(0.693359375f)));
        // ln(1 + x) = ln u − (u − 1 − x) / u, for the rounding of 1 + x.
        r = _mm_sub_ps(r, _mm_div_ps(_mm_sub_ps(_mm_sub_ps(u, one), x), u));
        _mm_storeu_ps(out + k, r);
    }
    for (; k < n; ++k) out[k] = std::log1p(in[k] > 0.0f ? in[k] : 0.0f);
}

bool has_avx2() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

void log1p_rows(const float* in, float* out, std::size_t n) {
    log1p_rows4(in, out, n, has_avx2() ? log1p_rows8(in, out, n) : 0);
}

void peak_normalise(std::vector<float>& curve) {
    float largest = 0.0f;
    for (const float value : curve) largest = std::max(largest, value);
    if (largest > 1e-10f) {
        for (float& value : curve) value /= largest;
    }
}

std::vector<float> rectified_difference(const std::vector<float>& per_frame) {
    if (per_frame.size() < 2) return {};
    std::vector<float> curve(per_frame.size() - 1);
    for (std::size_t i = 0; i + 1 < per_frame.size(); ++i) {
        curve[i] = std::max(per_frame[i + 1] - per_frame[i], 0.0f);
    }
    return curve;
}

// The doubling passes over a (n values) for runs of `run` and the interior maxima
// out[k] = max(a[k − r], a[k − second], 0) for k in [r, n − r): four values to a register.
void doubled_max4(float* a, std::size_t n, std::size_t r, std::size_t run, std::size_t second,
                  float* out) {
    for (std::size_t len = 1; len < run; len *= 2) {
        const std::size_t count = n - 2 * len + 1;
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            _mm_storeu_ps(a + i, _mm_max_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(a + i + len)));
        }
        for (; i < count; ++i) a[i] = larger(a[i], a[i + len]);
    }
    const __m128 zero = _mm_setzero_ps();
    std::size_t k = r;
    const std::size_t end = n - r;
    for (; k + 4 <= end; k += 4) {
        const __m128 m = _mm_max_ps(_mm_loadu_ps(a + k - r), _mm_loadu_ps(a + k - second));
        _mm_storeu_ps(out + k, _mm_max_ps(m, zero));
    }
    for (; k < end; ++k) out[k] = larger(larger(a[k - r], a[k - second]), 0.0f);
}

// The same eight values to a register. In place, a[i + len] is read before a store reaches it:
// each store covers [i, i + 8) after the load of [i + len, i + len + 8) of the same step, and
// later steps' loads start past i + 8.
__attribute__((target("avx2"))) void doubled_max8(float* a, std::size_t n, std::size_t r,
                                                  std::size_t run, std::size_t second, float* out) {
    for (std::size_t len = 1; len < run; len *= 2) {
        const std::size_t count = n - 2 * len + 1;
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            _mm256_storeu_ps(a + i,
                             _mm256_max_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(a + i + len)));
        }
        for (; i < count; ++i) a[i] = larger(a[i], a[i + len]);
    }
    const __m256 zero = _mm256_setzero_ps();
    std::size_t k = r;
    const std::size_t end = n - r;
    for (; k + 8 <= end; k += 8) {
        const __m256 m = _mm256_max_ps(_mm256_loadu_ps(a + k - r), _mm256_loadu_ps(a + k - second));
        _mm256_storeu_ps(out + k, _mm256_max_ps(m, zero));
    }
    for (; k < end; ++k) out[k] = larger(larger(a[k - r], a[k - second]), 0.0f);
}

// out[k] = max(0, max of row[j] for j in [k − r, k + r] ∩ [0, n)). Maxima are exact in any
// order: small radii take them over runs doubled in place (or of shifted copies on rows too short
// for that), large ones by a monotone queue.
void window_max(std::span<const float> row, std::size_t r, std::vector<float>& out,
                std::vector<std::size_t>& queue, std::vector<float>& scratch) {
    const std::size_t n = row.size();
    if (r <= 8 && n >= 2 * r + 2) {
        // Maxima over runs of a power of two L ≤ 2r + 1, by doubling in place (a[i] still holds
        // the shorter run of a[i + len] when it is read); two overlapping runs cover a window.
        const std::size_t window = 2 * r + 1;
        const std::size_t run = std::bit_floor(window);
        scratch.assign(row.begin(), row.end());
        float* a = scratch.data();
        const std::size_t second = run - r - 1;  // the second run starts at k + r − run + 1
        if (has_avx2()) {
            doubled_max8(a, n, r, run, second, out.data());
        } else {
            doubled_max4(a, n, r, run, second, out.data());
        }
        // The clipped windows at both ends, directly.
        const auto edge = [&](std::size_t at) {
            const std::size_t left = at >= r ? at - r : 0;
            const std::size_t right = std::min(n - 1, at + r);
            float m = 0.0f;
            for (std::size_t j = left; j <= right; ++j) m = larger(m, row[j]);
            out[at] = m;
        };
        for (std::size_t e = 0; e < r; ++e) {
            edge(e);
            edge(n - 1 - e);
        }
        return;
    }
    if (r <= 8) {
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        float* o = out.data();
        const float* x = row.data();
        // maxps(a, b) is a > b ? a : b, exactly `larger`.
        const auto shifted_max = [](float* dst, const float* src, std::size_t count) {
            std::size_t k = 0;
            for (; k + 4 <= count; k += 4) {
                _mm_storeu_ps(dst + k, _mm_max_ps(_mm_loadu_ps(dst + k), _mm_loadu_ps(src + k)));
            }
            for (; k < count; ++k) dst[k] = larger(dst[k], src[k]);
        };
        for (std::size_t d = 0; d <= r && d < n; ++d) {
            // j = k + d and j = k − d.
            shifted_max(o, x + d, n - d);
            shifted_max(o + d, x, n - d);
        }
        return;
    }
    queue.clear();
    std::size_t head = 0;
    std::size_t next = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t right = r >= n - 1 - k ? n - 1 : k + r;
        for (; next <= right; ++next) {
            while (queue.size() > head && !(row[queue.back()] > row[next])) queue.pop_back();
            queue.push_back(next);
        }
        const std::size_t left = k >= r ? k - r : 0;
        while (queue[head] < left) ++head;
        out[k] = larger(row[queue[head]], 0.0f);
    }
}

// The maximum of row[j] over [k − r, k + r] clipped to [lo, hi), and 0.
float clipped_max(std::span<const float> row, std::size_t k, std::size_t lo, std::size_t hi,
                  std::size_t r) {
    const std::size_t left = k >= lo + r ? k - r : lo;
    const std::size_t right = r >= hi - 1 - k ? hi - 1 : k + r;
    float m = 0.0f;
    for (std::size_t j = left; j <= right; ++j) m = larger(m, row[j]);
    return m;
}

inline float rise_squared(float current, float previous_max) {
    const float d = current - previous_max;
    const float e = d < 0.0f ? 0.0f : d;
    return e * e;
}

float full_superflux(std::span<const float> current, std::span<const float> previous_max) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < current.size(); ++k) {
        sum += rise_squared(current[k], previous_max[k]);
    }
    return std::sqrt(sum);
}

// rise_squared of a row, eight at a time: d < 0 ? 0 : d keeps a NaN as the comparison does.
__attribute__((target("avx2"))) void rise_row8(const float* current, const float* previous_max,
                                               float* out, std::size_t n) {
    const __m256 zero = _mm256_setzero_ps();
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 d =
            _mm256_sub_ps(_mm256_loadu_ps(current + k), _mm256_loadu_ps(previous_max + k));
        const __m256 e = _mm256_andnot_ps(_mm256_cmp_ps(d, zero, _CMP_LT_OQ), d);
        _mm256_storeu_ps(out + k, _mm256_mul_ps(e, e));
    }
    for (; k < n; ++k) out[k] = rise_squared(current[k], previous_max[k]);
}

// Bins [from, to) of eight frames in lanes, added to the full-band sums only.
__attribute__((target("avx2"))) inline void full_only8(const float* frames, const float* rise,
                                                       std::size_t from, std::size_t to,
                                                       __m256& energy, __m256& hfc, __m256& flux) {
    for (std::size_t k = from; k < to; ++k) {
        const __m256 x = _mm256_loadu_ps(frames + k * 8);
        const __m256 p = _mm256_mul_ps(x, x);
        energy = _mm256_add_ps(energy, p);
        hfc = _mm256_add_ps(hfc, _mm256_mul_ps(_mm256_set1_ps(static_cast<float>(k)), p));
        flux = _mm256_add_ps(flux, _mm256_loadu_ps(rise + k * 8));
    }
}

// The full-band and sub-band sums of eight frames in lanes (frames, rise: bins × 8; edge_rows:
// 8 rows of n), each lane adding as push_sums does for one frame: bins in ascending order, every
// product rounded before it is added.
__attribute__((target("avx2"))) void lane_sums(const float* frames, const float* rise,
                                               const float* edge_rows, std::size_t n,
                                               std::span<const BinRange> bands, std::size_t r,
                                               LaneSums& full, std::span<LaneSums> per_band) {
    __m256 energy = _mm256_setzero_ps();
    __m256 hfc = _mm256_setzero_ps();
    __m256 flux = _mm256_setzero_ps();
    std::size_t done = 0;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const auto [lo, hi] = bands[b];
        full_only8(frames, rise, done, lo, energy, hfc, flux);
        __m256 band_energy = _mm256_setzero_ps();
        __m256 band_hfc = _mm256_setzero_ps();
        __m256 band_flux = _mm256_setzero_ps();
        const std::size_t inner_lo = std::min(hi, lo + r);
        const std::size_t inner_hi = hi - lo > 2 * r ? hi - r : inner_lo;
        for (std::size_t k = lo; k < hi; ++k) {
            const __m256 x = _mm256_loadu_ps(frames + k * 8);
            const __m256 p = _mm256_mul_ps(x, x);
            const __m256 weighted = _mm256_mul_ps(_mm256_set1_ps(static_cast<float>(k)), p);
            energy = _mm256_add_ps(energy, p);
            hfc = _mm256_add_ps(hfc, weighted);
            band_energy = _mm256_add_ps(band_energy, p);
            band_hfc = _mm256_add_ps(band_hfc, weighted);
            const __m256 full_rise = _mm256_loadu_ps(rise + k * 8);
            flux = _mm256_add_ps(flux, full_rise);
            if (k >= inner_lo && k < inner_hi) {
                band_flux = _mm256_add_ps(band_flux, full_rise);
            } else {
                const float* e = edge_rows + k;
                const __m256 own = _mm256_setr_ps(e[0], e[n], e[2 * n], e[3 * n], e[4 * n],
                                                  e[5 * n], e[6 * n], e[7 * n]);
                band_flux = _mm256_add_ps(band_flux, own);
            }
        }
        _mm256_store_ps(per_band[b].energy, band_energy);
        _mm256_store_ps(per_band[b].hfc, band_hfc);
        _mm256_store_ps(per_band[b].flux, band_flux);
        done = hi;
    }
    full_only8(frames, rise, done, n, energy, hfc, flux);
    _mm256_store_ps(full.energy, energy);
    _mm256_store_ps(full.hfc, hfc);
    _mm256_store_ps(full.flux, flux);
}

// The mel bank's sums of eight frames in lanes (compressed: bins × 8) to out[j · 8 + lane], each
// band adding its taps in order as mel_and_swap does for one frame.
__attribute__((target("avx2"))) void mel_lanes8(const float* compressed, const MelBank& bank,
                                                float* out) {
    for (std::size_t j = 0; j < bank.bands; ++j) {
        __m256 sum = _mm256_setzero_ps();
        for (std::size_t t = bank.starts[j]; t < bank.starts[j + 1]; ++t) {
            const auto [bin, weight] = bank.taps[t];
            sum = _mm256_add_ps(
                sum, _mm256_mul_ps(_mm256_loadu_ps(compressed + bin * 8), _mm256_set1_ps(weight)));
        }
        _mm256_storeu_ps(out + j * 8, sum);
    }
}

}  // namespace

void log1p_row(std::span<const float> in, std::span<float> out, bool wide) {
    const std::size_t n = std::min(in.size(), out.size());
    log1p_rows4(in.data(), out.data(), n,
                wide && has_avx2() ? log1p_rows8(in.data(), out.data(), n) : 0);
}

MelBank mel_bank(std::size_t bins, std::uint32_t sample_rate, std::size_t mel_bands, float fmin_hz,
                 float fmax_hz) {
    MelBank bank;
    const std::size_t band_count = std::max<std::size_t>(mel_bands, 4);
    bank.bands = band_count;
    const float rate = static_cast<float>(sample_rate);
    const float bin_width = rate / (2.0f * static_cast<float>(bins - 1));
    const float nyquist = rate / 2.0f;
    const float f_lo = std::fmin(std::fmax(fmin_hz, 0.0f), std::fmax(nyquist, 1.0f));
    float f_hi = std::isfinite(fmax_hz) && fmax_hz > 0.0f ? std::fmin(fmax_hz, nyquist) : nyquist;
    f_hi = std::fmax(f_hi, f_lo + 1.0f);

    auto to_mel = [](float f) { return 2595.0f * std::log10(1.0f + f / 700.0f); };
    auto to_hz = [](float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); };
    const float mel_lo = to_mel(f_lo);
    const float mel_hi = to_mel(f_hi);
    std::vector<std::size_t> points(band_count + 2);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float mel =
            mel_lo + static_cast<float>(i) * (mel_hi - mel_lo) / static_cast<float>(band_count + 1);
        points[i] = std::min(nearest_size(to_hz(mel) / bin_width), bins - 1);
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (points[i] <= points[i - 1]) points[i] = std::min(bins - 1, points[i - 1] + 1);
    }

    bank.per_bin.resize(bins);
    for (std::size_t j = 0; j < band_count; ++j) {
        const std::size_t l = points[j];
        const std::size_t c = points[j + 1];
        const std::size_t r = points[j + 2];
        if (!(l < c && c < r)) continue;
        for (std::size_t k = l + 1; k <= c; ++k) {
            const float w = static_cast<float>(k - l) / static_cast<float>(c - l);
            if (w > 0.0f) bank.per_bin[k].emplace_back(j, w);
        }
        for (std::size_t k = c; k < r; ++k) {
            const float w = static_cast<float>(r - k) / static_cast<float>(r - c);
            if (w > 0.0f) bank.per_bin[k].emplace_back(j, w);
        }
    }
    std::vector<std::vector<std::pair<std::size_t, float>>> by_band(band_count);
    for (std::size_t k = 0; k < bins; ++k) {
        for (const auto& [j, w] : bank.per_bin[k]) by_band[j].emplace_back(k, w);
    }
    bank.starts.push_back(0);
    for (const auto& band : by_band) {
        bank.taps.insert(bank.taps.end(), band.begin(), band.end());
        bank.starts.push_back(bank.taps.size());
    }
    return bank;
}

NoveltyPass::NoveltyPass(NoveltyPlan plan)
    : plan_(std::move(plan)),
      compressed_(plan_.bins),
      previous_(plan_.bins),
      previous_max_(plan_.bins),
      band_energy_(plan_.bands.size()),
      band_hfc_(plan_.bands.size()),
      band_superflux_(plan_.bands.size()) {
    plan_.superflux_radius = std::max<std::size_t>(plan_.superflux_radius, 1);
    plan_.mel_radius = std::max<std::size_t>(plan_.mel_radius, 1);
    for (std::size_t b = 0; b < plan_.bands.size(); ++b) {
        const BinRange& band = plan_.bands[b];
        const std::size_t previous_end = b == 0 ? 0 : plan_.bands[b - 1].hi;
        if (band.lo < previous_end || band.hi > plan_.bins) disjoint_bands_ = false;
    }
    side_by_side_ = plan_.side_by_side && disjoint_bands_ && has_avx2();
    if (side_by_side_) {
        block_frames_.resize(lanes * plan_.bins);
        if (plan_.mel) block_compressed_.resize(lanes * plan_.bins);
        block_rise_.resize(lanes * plan_.bins);
        block_edge_.resize(lanes * plan_.bins);
        lane_frames_.resize(lanes * plan_.bins);
        lane_rise_.resize(lanes * plan_.bins);
    }
    if (plan_.mel) {
        mel_.resize(plan_.mel->bands);
        previous_mel_.resize(plan_.mel->bands);
        previous_mel_max_.resize(plan_.mel->bands);
    }
}

void NoveltyPass::push(std::span<const float> frame) {
    const std::size_t n = plan_.bins;
    if (plan_.fast_log) {
        log1p_rows(frame.data(), compressed_.data(), n);
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            compressed_[k] = std::log1p(frame[k] > 0.0f ? frame[k] : 0.0f);
        }
    }
    push_compressed(frame);
}

void NoveltyPass::push_as(std::span<const float> frame, const NoveltyPass& source) {
    // The source's row of its last frame lies in its previous_ once its push is done.
    if (source.frames_ == 0 || source.plan_.bins != plan_.bins ||
        source.plan_.fast_log != plan_.fast_log) {
        push(frame);
        return;
    }
    std::copy_n(source.previous_.data(), plan_.bins, compressed_.data());
    push_compressed(frame);
}

void NoveltyPass::push_compressed(std::span<const float> frame) {
    const std::size_t n = plan_.bins;
    const bool rises = frames_ > 0;
    const std::size_t r = plan_.superflux_radius;
    if (rises) window_max(previous_, r, previous_max_, queue_, scratch_);

    if (side_by_side_) {
        const std::size_t row = in_block_ * n;
        std::copy_n(frame.data(), n, block_frames_.data() + row);
        if (plan_.mel) std::copy_n(compressed_.data(), n, block_compressed_.data() + row);
        if (rises) {
            rise_row8(compressed_.data(), previous_max_.data(), block_rise_.data() + row, n);
            for (const auto& [lo, hi] : plan_.bands) {
                const std::size_t inner_lo = std::min(hi, lo + r);
                const std::size_t inner_hi = hi - lo > 2 * r ? hi - r : inner_lo;
                for (std::size_t k = lo; k < hi; ++k) {
                    if (k >= inner_lo && k < inner_hi) k = inner_hi;
                    if (k >= hi) break;
                    block_edge_[row + k] =
                        rise_squared(compressed_[k], clipped_max(previous_, k, lo, hi, r));
                }
            }
        }
        ++in_block_;
    } else {
        push_sums(frame, rises);
    }
    mel_and_swap(rises);
    if (side_by_side_ && in_block_ == lanes) flush_block();
}

void NoveltyPass::flush_block() {
    const std::size_t n = plan_.bins;
    features::lanes::transpose8(block_frames_.data(), n, n, lane_frames_.data());
    features::lanes::transpose8(block_rise_.data(), n, n, lane_rise_.data());
    LaneSums full;
    std::vector<LaneSums>& per_band = lane_bands_;
    per_band.resize(plan_.bands.size());
    lane_sums(lane_frames_.data(), lane_rise_.data(), block_edge_.data(), n, plan_.bands,
              plan_.superflux_radius, full, per_band);
    // The frame of lane 0 is the block's first; only the very first frame has no rises.
    const std::size_t first = frames_ - in_block_;
    for (std::size_t s = 0; s < in_block_; ++s) {
        const bool rises = first + s > 0;
        for (std::size_t b = 0; b < plan_.bands.size(); ++b) {
            band_energy_[b].push_back(per_band[b].energy[s]);
            band_hfc_[b].push_back(per_band[b].hfc[s]);
            if (rises) band_superflux_[b].push_back(std::sqrt(per_band[b].flux[s]));
        }
        if (rises) full_.superflux.push_back(std::sqrt(full.flux[s]));
        full_energy_.push_back(full.energy[s]);
        full_hfc_.push_back(full.hfc[s]);
    }
    if (plan_.mel) {
        const MelBank& bank = *plan_.mel;
        features::lanes::transpose8(block_compressed_.data(), n, n, lane_frames_.data());
        lane_mel_.resize(bank.bands * lanes);
        mel_lanes8(lane_frames_.data(), bank, lane_mel_.data());
        for (std::size_t s = 0; s < in_block_; ++s) {
            for (std::size_t j = 0; j < bank.bands; ++j) mel_[j] = lane_mel_[j * lanes + s];
            mel_superflux(first + s > 0);
        }
    }
    in_block_ = 0;
}

void NoveltyPass::push_sums(std::span<const float> frame, bool rises) {
    const std::size_t n = plan_.bins;
    const std::size_t r = plan_.superflux_radius;
    // The sums of the full band and of the sub-band containing a bin run in one loop, so their
    // dependency chains overlap; each still adds in bin order, so the curves do not change.
    float energy = 0.0f;
    float hfc = 0.0f;
    float flux = 0.0f;
    // Bins [from, to) add to the full sums only.
    const auto full_only = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            const float p = frame[k] * frame[k];
            energy += p;
            hfc += static_cast<float>(k) * p;
            if (rises) flux += rise_squared(compressed_[k], previous_max_[k]);
        }
    };
    std::size_t done = 0;
    for (std::size_t b = 0; b < plan_.bands.size(); ++b) {
        const auto [lo, hi] = plan_.bands[b];
        // Bands overlapping an earlier one (never built by the estimator) take a loop of their
        // own after the full sums.
        if (!disjoint_bands_) break;
        full_only(done, lo);
        float band_energy = 0.0f;
        float band_hfc = 0.0f;
        float band_flux = 0.0f;
        // Away from the band's edges its clipped window maxima are the full ones.
        const std::size_t inner_lo = std::min(hi, lo + r);
        const std::size_t inner_hi = hi - lo > 2 * r ? hi - r : inner_lo;
        for (std::size_t k = lo; k < hi; ++k) {
            const float p = frame[k] * frame[k];
            energy += p;
            hfc += static_cast<float>(k) * p;
            band_energy += p;
            band_hfc += static_cast<float>(k) * p;
            if (rises) {
                const float full_max = previous_max_[k];
                flux += rise_squared(compressed_[k], full_max);
                const float m =
                    k >= inner_lo && k < inner_hi ? full_max : clipped_max(previous_, k, lo, hi, r);
                band_flux += rise_squared(compressed_[k], m);
            }
        }
        band_energy_[b].push_back(band_energy);
        band_hfc_[b].push_back(band_hfc);
        if (rises) band_superflux_[b].push_back(std::sqrt(band_flux));
        done = hi;
    }
    full_only(done, n);
    if (rises) full_.superflux.push_back(std::sqrt(flux));
    full_energy_.push_back(energy);
    full_hfc_.push_back(hfc);
    if (!disjoint_bands_) {
        for (std::size_t b = 0; b < plan_.bands.size(); ++b) {
            const auto [lo, hi] = plan_.bands[b];
            float band_energy = 0.0f;
            float band_hfc = 0.0f;
            float band_flux = 0.0f;
            const std::size_t inner_lo = std::min(hi, lo + r);
            const std::size_t inner_hi = hi - lo > 2 * r ? hi - r : inner_lo;
            for (std::size_t k = lo; k < hi; ++k) {
                const float p = frame[k] * frame[k];
                band_energy += p;
                band_hfc += static_cast<float>(k) * p;
                if (rises) {
                    const float m = k >= inner_lo && k < inner_hi
                                        ? previous_max_[k]
                                        : clipped_max(previous_, k, lo, hi, r);
                    band_flux += rise_squared(compressed_[k], m);
                }
            }
            band_energy_[b].push_back(band_energy);
            band_hfc_[b].push_back(band_hfc);
            if (rises) band_superflux_[b].push_back(std::sqrt(band_flux));
        }
    }
}

void NoveltyPass::mel_superflux(bool rises) {
    if (rises) {
        window_max(previous_mel_, plan_.mel_radius, previous_mel_max_, queue_, scratch_);
        mel_curve_.push_back(full_superflux(mel_, previous_mel_max_));
    }
    std::swap(previous_mel_, mel_);
}

void NoveltyPass::mel_and_swap(bool rises) {
    if (plan_.mel && !side_by_side_) {
        // Band by band in a register rather than bin by bin through memory: each band still adds
        // its bins in ascending order. Compressed values are never negative or NaN, so the
        // projection's skipped zeros would have added +0 to a sum that starts at +0.
        const MelBank& bank = *plan_.mel;
        for (std::size_t j = 0; j < bank.bands; ++j) {
            float sum = 0.0f;
            for (std::size_t t = bank.starts[j]; t < bank.starts[j + 1]; ++t) {
                sum += compressed_[bank.taps[t].first] * bank.taps[t].second;
            }
            mel_[j] = sum;
        }
        mel_superflux(rises);
    }
    std::swap(previous_, compressed_);
    ++frames_;
}

NoveltyCurves NoveltyPass::finish() {
    if (in_block_ > 0) flush_block();
    NoveltyCurves out;
    out.bands.resize(plan_.bands.size());
    if (frames_ < 2) return out;
    out.full.superflux = std::move(full_.superflux);
    peak_normalise(out.full.superflux);
    out.full.energy = rectified_difference(full_energy_);
    peak_normalise(out.full.energy);
    out.full.hfc = rectified_difference(full_hfc_);
    peak_normalise(out.full.hfc);
    for (std::size_t b = 0; b < plan_.bands.size(); ++b) {
        CurveSet& set = out.bands[b];
        set.superflux = std::move(band_superflux_[b]);
        peak_normalise(set.superflux);
        set.energy = rectified_difference(band_energy_[b]);
        peak_normalise(set.energy);
        set.hfc = rectified_difference(band_hfc_[b]);
        peak_normalise(set.hfc);
    }
    if (plan_.mel) {
        out.mel = std::move(mel_curve_);
        peak_normalise(out.mel);
    }
    return out;
}

}  // namespace zorvat_dsp::features::period::detail
