/*
 * Turns spectrogram frames into novelty curves that rise where the sound changes, one value per
 * pair of neighbouring frames. The energy and HFC curves sum weighted bin power per frame and keep
 * the increases, while SuperFlux compares each bin with the neighbourhood maximum of the previous
 * frame. Fewer than two frames normally give an empty curve; from two on, the frames are checked
 * before use, and the finished curve is scaled to a peak of 1. combined_novelty_with_params then
 * blends three curves and conditions the blend.
 */
#include "zorvat_dsp/features/period/novelty.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "features/onset/frame_checks.hpp"
#include "features/period/novelty_pass.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::period {

namespace {

constexpr log::Logger kNoveltyLog{"zorvat_dsp::features::period::novelty"};

// A curve whose peak is at or below 1e-10 is left as it is, which avoids dividing by zero and
// blowing up noise in silence.
void peak_normalise(std::vector<float>& curve) {
    float largest = 0.0f;
    for (const float value : curve) largest = std::max(largest, value);
    if (largest > 1e-10f) {
        for (float& value : curve) value /= largest;
    }
}

float largest_value(const std::vector<float>& curve) {
    float largest = 0.0f;
    for (const float value : curve) largest = std::max(largest, value);
    return largest;
}

// Needs at least one value, since the size minus one would wrap around for an empty input; the
// callers ensure two frames. Entry i is the rise from frame i to i + 1, so 1, 3, 2 becomes 2, 0.
std::vector<float> rectified_difference(const std::vector<float>& per_frame) {
    std::vector<float> curve(per_frame.size() - 1);
    for (std::size_t i = 0; i + 1 < per_frame.size(); ++i) {
        curve[i] = std::max(per_frame[i + 1] - per_frame[i], 0.0f);
    }
    return curve;
}

// Σ w(k) · |X[k]|² over [lo, hi) per frame, differenced and rectified (not yet normalised).
template <class Weight>
std::vector<float> energy_rise(Frames frames, std::size_t lo, std::size_t hi, Weight weight) {
    std::vector<float> per_frame(frames.size());
    for (std::size_t t = 0; t < frames.size(); ++t) {
        float sum = 0.0f;
        for (std::size_t k = lo; k < hi; ++k) {
            const float x = frames[t][k];
            sum += weight(k) * (x * x);
        }
        per_frame[t] = sum;
    }
    return rectified_difference(per_frame);
}

// The weight grows with the bin number, so equal power in bin 100 counts ten times as much as in
// bin 10, and bin 0 adds nothing.
float index_weight(std::size_t k) {
    return static_cast<float>(k);
}
float unit_weight(std::size_t) {
    return 1.0f;
}

// Negative and NaN magnitudes become 0, so the filters and sums that follow see only non-negative
// numbers or infinity.
float compress(float x) {
    return std::log1p(std::fmax(x, 0.0f));
}

// out[k] = max(0, max of row[j] for j in [k − r, k + r] ∩ [lo, hi)) for k in [lo, hi). Small
// radii scan each window; large ones use a monotone queue, which gives the same maxima in
// O(hi − lo) whatever the radius.
void window_max(std::span<const float> row, std::size_t lo, std::size_t hi, std::size_t r,
                std::vector<float>& out, std::vector<std::size_t>& queue) {
    if (r <= 8) {
        for (std::size_t k = lo; k < hi; ++k) {
            // Both bounds are tested before subtracting or adding, so the unsigned arithmetic
            // can't wrap below zero or overflow for a huge radius.
            const std::size_t left = k >= lo + r ? k - r : lo;
            const std::size_t right = r >= hi - 1 - k ? hi - 1 : k + r;
            float m = 0.0f;
            for (std::size_t j = left; j <= right; ++j) m = std::fmax(m, row[j]);
            out[k] = m;
        }
        return;
    }
    // The queue holds bin indices whose values strictly fall from head to back, so the head is the
    // window maximum. A new value removes smaller or equal ones behind it: after 3, 1, adding 2
    // leaves 3, 2. Old entries are skipped by moving head, which avoids shifting the vector.
    queue.clear();
    std::size_t head = 0;
    std::size_t next = lo;
    for (std::size_t k = lo; k < hi; ++k) {
        const std::size_t right = r >= hi - 1 - k ? hi - 1 : k + r;
        for (; next <= right; ++next) {
            while (queue.size() > head && !(row[queue.back()] > row[next])) queue.pop_back();
            queue.push_back(next);
        }
        // Drops indices that have left the window. The index last pushed is the right edge, never
        // below left, so the queue can't run empty here.
        const std::size_t left = k >= lo + r ? k - r : lo;
        while (queue[head] < left) ++head;
        out[k] = std::fmax(row[queue[head]], 0.0f);
    }
}

// SuperFlux over bins [lo, hi) of `frames`, compressed with `compress` row by row.
template <class Rows>
std::vector<float> superflux_of(const Rows& frames, std::size_t lo, std::size_t hi,
                                std::size_t radius, bool compressed) {
    // A radius of 0 is treated as 1, so the maximum always covers the neighbouring bins.
    const std::size_t r = std::max<std::size_t>(radius, 1);
    std::vector<float> curve(frames.size() - 1);
    // Sized to hi so that rows can be indexed by absolute bin; entries below lo are never read.
    std::vector<float> previous(hi);
    std::vector<float> current(hi);
    std::vector<float> previous_max(hi);
    std::vector<std::size_t> queue;
    auto load = [&](std::size_t t, std::vector<float>& row) {
        for (std::size_t k = lo; k < hi; ++k) {
            // Rows that were compressed beforehand, as in the mel path, are copied as they are;
            // compressing twice would flatten them further.
            row[k] = compressed ? frames[t][k] : compress(frames[t][k]);
        }
    };
    load(0, previous);
    for (std::size_t t = 1; t < frames.size(); ++t) {
        load(t, current);
        window_max(previous, lo, hi, r, previous_max, queue);
        float sum = 0.0f;
        for (std::size_t k = lo; k < hi; ++k) {
            // Comparing with the widened maximum ignores a peak that merely drifts. With radius 1,
            // a previous row 0, 5, 0 has the maxima 5, 5, 5, so a current row 0, 0, 5 gives no
            // excess, while a value of 6 gives 1.
            const float excess = std::max(current[k] - previous_max[k], 0.0f);
            sum += excess * excess;
        }
        curve[t - 1] = std::sqrt(sum);
        // The current row becomes the previous one, so each frame is loaded once and the buffers
        // are reused.
        std::swap(previous, current);
    }
    peak_normalise(curve);
    return curve;
}

// The validation shared by every curve: none below two frames; an error, or the bin count.
Result<std::size_t> checked_bins(Frames frames) {
    // This has to pass before the first frame is read for its bin count.
    if (auto error = onset::detail::check_frames(frames)) {
        return std::unexpected(std::move(*error));
    }
    return frames[0].size();
}

// Clamps both ends to the available bins. It can return an empty or reversed range, which the
// callers catch with their width test.
std::pair<std::size_t, std::size_t> band(std::size_t bins, std::size_t first, std::size_t end) {
    return {std::min(first, bins), std::min(end, bins)};
}

}  // namespace

Result<std::vector<float>> hfc_novelty(Frames frames, std::uint32_t sample_rate) {
    // The order of these checks is visible to callers: no frames gives an empty curve even with a
    // zero sample rate, while a single frame with a zero rate is an error.
    if (frames.empty()) return std::vector<float>{};
    if (sample_rate == 0) return invalid_input("Sample rate must be > 0");
    if (frames.size() == 1) return std::vector<float>{};
    auto bins = checked_bins(frames);
    if (!bins) return std::unexpected(std::move(bins.error()));
    kNoveltyLog.debug("Computing HFC novelty: {} frames, {} bins per frame, sample_rate={}",
                      frames.size(), *bins, sample_rate);
    std::vector<float> curve = energy_rise(frames, 0, *bins, index_weight);
    // Logged before scaling, so this shows the raw peak.
    kNoveltyLog.debug("HFC novelty: {} values, max={:.6f}", curve.size(), largest_value(curve));
    peak_normalise(curve);
    return curve;
}

Result<std::vector<float>> hfc_novelty_band(Frames frames, std::size_t first_bin,
                                            std::size_t end_bin) {
    if (frames.size() < 2) return std::vector<float>{};
    auto bins = checked_bins(frames);
    if (!bins) return std::unexpected(std::move(bins.error()));
    const auto [lo, hi] = band(*bins, first_bin, end_bin);
    // A band of fewer than two bins gives an empty curve, not an error; the other band functions
    // do the same.
    if (hi <= lo + 1) return std::vector<float>{};
    std::vector<float> curve = energy_rise(frames, lo, hi, index_weight);
    peak_normalise(curve);
    return curve;
}

Result<std::vector<float>> energy_flux_novelty(Frames frames) {
    if (frames.size() < 2) return std::vector<float>{};
    auto bins = checked_bins(frames);
    if (!bins) return std::unexpected(std::move(bins.error()));
    kNoveltyLog.debug("Computing energy flux novelty: {} frames, {} bins per frame", frames.size(),
                      *bins);
    std::vector<float> curve = energy_rise(frames, 0, *bins, unit_weight);
    kNoveltyLog.debug("Energy flux novelty: {} values, max={:.6f}", curve.size(),
                      largest_value(curve));
    peak_normalise(curve);
    return curve;
}

Result<std::vector<float>> energy_flux_novelty_band(Frames frames, std::size_t first_bin,
                                                    std::size_t end_bin) {
    if (frames.size() < 2) return std::vector<float>{};
    auto bins = checked_bins(frames);
    if (!bins) return std::unexpected(std::move(bins.error()));
    const auto [lo, hi] = band(*bins, first_bin, end_bin);
    if (hi <= lo + 1) return std::vector<float>{};
    std::vector<float> curve = energy_rise(frames, lo, hi, unit_weight);
    peak_normalise(curve);
    return curve;
}

Result<std::vector<float>> superflux_novelty(Frames frames, std::size_t max_filter_radius) {
    if (frames.size() < 2) return std::vector<float>{};
    auto bins = checked_bins(frames);
    if (!bins) return std::unexpected(std::move(bins.error()));
    return superflux_of(frames, 0, *bins, max_filter_radius, false);
}

Result<std::vector<float>> superflux_novelty_band(Frames frames, std::size_t max_filter_radius,
                                                  std::size_t first_bin, std::size_t end_bin) {
    if (frames.size() < 2) return std::vector<float>{};
    auto bins = checked_bins(frames);
    if (!bins) return std::unexpected(std::move(bins.error()));
    const auto [lo, hi] = band(*bins, first_bin, end_bin);
    if (hi <= lo + 1) return std::vector<float>{};
    return superflux_of(frames, lo, hi, max_filter_radius, false);
}

Result<std::vector<float>> mel_superflux_novelty(Frames frames, std::uint32_t sample_rate,
                                                 std::size_t mel_bands,
                                                 std::size_t max_filter_radius, float fmin_hz,
                                                 float fmax_hz) {
    if (frames.size() < 2) return std::vector<float>{};
    auto checked = checked_bins(frames);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const std::size_t bins = *checked;
    // Tested after the frame count, so too few frames give an empty curve whatever the sample
    // rate.
    if (sample_rate == 0) return invalid_input("Sample rate must be > 0");
    if (bins == 1) return invalid_input("Not enough FFT bins");

    const detail::MelBank bank = detail::mel_bank(bins, sample_rate, mel_bands, fmin_hz, fmax_hz);
    const std::size_t band_count = bank.bands;
    std::vector<std::vector<float>> mel(frames.size(), std::vector<float>(band_count, 0.0f));
    for (std::size_t t = 0; t < frames.size(); ++t) {
        for (std::size_t k = 0; k < bins; ++k) {
            // Each bin is compressed before it is spread over its mel bands, so a band holds a
            // weighted sum of logarithms. That is why superflux_of is told below that its rows are
            // already compressed.
            const float v = compress(frames[t][k]);
            if (!(v > 0.0f)) continue;
            for (const auto& [j, w] : bank.per_bin[k]) mel[t][j] += v * w;
        }
    }
    return superflux_of(mel, 0, band_count, max_filter_radius, true);
}

std::vector<float> combined_novelty_with_params(std::span<const float> a, std::span<const float> b,
                                                std::span<const float> c,
                                                std::size_t local_mean_window,
                                                std::size_t smooth_window, float weight_a,
                                                float weight_b, float weight_c) {
    // Inputs of different length are cut to the shortest, and one empty input empties the result.
    const std::size_t n = std::min({a.size(), b.size(), c.size()});
    if (n == 0) return {};
    // Negative and NaN weights count as 0, and the rest are divided by their sum: 2, 1, 1 acts as
    // 0.5, 0.25, 0.25. With all weights at 0 the floor on the total keeps the division defined.
    const float wa = std::fmax(weight_a, 0.0f);
    const float wb = std::fmax(weight_b, 0.0f);
    const float wc = std::fmax(weight_c, 0.0f);
    const float total = std::fmax(wa + wb + wc, 1e-10f);
    std::vector<float> x(n);
    for (std::size_t k = 0; k < n; ++k) x[k] = (wa * a[k] + wb * b[k] + wc * c[k]) / total;
    peak_normalise(x);

    // Means over [k − h, k + h] clipped to the curve, from f64 prefix sums of the input copy.
    auto windowed_means = [n](const std::vector<float>& values, std::size_t half) {
        std::vector<double> prefix(n + 1, 0.0);
        for (std::size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + values[k];
        std::vector<float> means(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t lo = k >= half ? k - half : 0;
            // The comparison avoids overflow for large windows. Near the ends fewer values are
            // averaged: with a half width of 1, the first mean covers two values.
            const std::size_t hi = half >= n - 1 - k ? n - 1 : k + half;
            means[k] = static_cast<float>((prefix[hi + 1] - prefix[lo]) /
                                          static_cast<double>(hi - lo + 1));
        }
        return means;
    };
    // Removes the slow background, keeping what rises above its surroundings. The half width makes
    // the span odd, so windows of 2 and 3 both cover three values, and the means are complete
    // before x is overwritten.
    if (local_mean_window >= 2) {
        const std::vector<float> means = windowed_means(x, local_mean_window / 2);
        for (std::size_t k = 0; k < n; ++k) x[k] = std::max(x[k] - means[k], 0.0f);
    }
    // Smoothing comes after the subtraction and lowers sharp peaks, so the curve is scaled again
    // below.
    if (smooth_window >= 2 && n >= 3) x = windowed_means(x, smooth_window / 2);
    peak_normalise(x);
    kNoveltyLog.debug(
        "Combined novelty (conditioned): {} values (w=[{:.2f},{:.2f},{:.2f}], "
        "local_mean={}, smooth={})",
        n, wa, wb, wc, local_mean_window, smooth_window);
    return x;
}

}  // namespace zorvat_dsp::features::period
