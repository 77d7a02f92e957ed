#include "zorvat_dsp/features/onset/hpss.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "features/onset/peak_picking.hpp"
#include "features/onset/sliding_median.hpp"
#include "features/onset/spectrogram_detectors.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::onset {

namespace {

constexpr log::Logger kHpssLog{"zorvat_dsp::features::onset::hpss"};
constexpr int kMaxIterations = 10;

using chroma::Spectrogram;

// Along time, per bin.
Spectrogram horizontal_median(const Spectrogram& in, std::size_t margin) {
    Spectrogram out(in.size(), std::vector<float>(in[0].size()));
    std::vector<float> window;
    for (std::size_t b = 0; b < in[0].size(); ++b) {
        detail::sliding_median(
            in.size(), margin, [&](std::size_t t) { return in[t][b]; },
            [&](std::size_t t, float median) { out[t][b] = median; }, window);
    }
    return out;
}

// Along frequency, per frame.
Spectrogram vertical_median(const Spectrogram& in, std::size_t margin) {
    Spectrogram out(in.size(), std::vector<float>(in[0].size()));
    std::vector<float> window;
    for (std::size_t t = 0; t < in.size(); ++t) {
        const std::vector<float>& row = in[t];
        std::vector<float>& target = out[t];
        detail::sliding_median(
            row.size(), margin, [&](std::size_t b) { return row[b]; },
            [&](std::size_t b, float median) { target[b] = median; }, window);
    }
    return out;
}

}  // namespace

Result<HpssSpectrograms> hpss_decompose(std::span<const std::vector<float>> frames,
                                        std::size_t margin) {
    if (frames.empty()) return invalid_input("Empty spectrogram");
    const std::size_t bins = frames[0].size();
    if (bins == 0) return invalid_input("Empty frames");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].size() != bins) {
            return invalid_input(
                fmt::format("Inconsistent frame lengths: frame 0 has {} bins, frame {} has {} bins",
                            bins, i, frames[i].size()));
        }
    }
    kHpssLog.debug("HPSS decomposition: {} frames, {} bins, margin={}, max_iterations={}",
                   frames.size(), bins, margin, kMaxIterations);

    HpssSpectrograms out{Spectrogram(frames.begin(), frames.end()),
                         Spectrogram(frames.begin(), frames.end())};
    for (int iteration = 1; iteration <= kMaxIterations; ++iteration) {
        float change = 0.0f;  // against the values at the start of the iteration
        const Spectrogram h = horizontal_median(out.harmonic, margin);
        const Spectrogram p = vertical_median(out.percussive, margin);
        for (std::size_t t = 0; t < frames.size(); ++t) {
            for (std::size_t b = 0; b < bins; ++b) {
                const float m = frames[t][b];
                const float sum = h[t][b] + p[t][b];
                float harmonic = m * 0.5f;
                float percussive = m * 0.5f;
                if (sum > 1e-10f) {
                    harmonic = m * h[t][b] / sum;
                    percussive = m * p[t][b] / sum;
                }
                // A NaN change sticks, so NaN cells never count as converged.
                for (const float moved : {std::fabs(harmonic - out.harmonic[t][b]),
                                          std::fabs(percussive - out.percussive[t][b])}) {
                    if (!(moved <= change)) change = std::isnan(change) ? change : moved;
                }
                out.harmonic[t][b] = harmonic;
                out.percussive[t][b] = percussive;
            }
        }
        if (iteration >= 2) {
            if (change < 1e-6f) {
                kHpssLog.debug("HPSS converged after {} iterations", iteration);
                break;
            }
        }
    }
    kHpssLog.debug("HPSS decomposition complete");
    return out;
}

Result<std::vector<std::size_t>> detect_hpss_onsets(std::span<const std::vector<float>> percussive,
                                                    float threshold_percentile) {
    if (percussive.empty()) return std::vector<std::size_t>{};
    if (auto error = detail::check_percentile(threshold_percentile)) {
        return std::unexpected(std::move(*error));
    }
    if (percussive.size() == 1) return std::vector<std::size_t>{};
    std::vector<float> energy(percussive.size());
    for (std::size_t t = 0; t < percussive.size(); ++t) {
        float sum = 0.0f;
        for (const float p : percussive[t]) sum += p * p;
        energy[t] = sum;
    }
    return detail::onsets_from_flux(detail::rectified_difference(energy), threshold_percentile);
}

}  // namespace zorvat_dsp::features::onset
