#include "analysis/key_frames.hpp"

#include <algorithm>
#include <cmath>

#include "numeric.hpp"

namespace zorvat_dsp::analysis::detail {

std::optional<std::pair<std::size_t, std::size_t>> edge_trim_range(std::size_t m, float fraction) {
    if (m < 200) return std::nullopt;
    const float f = std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 0.49f);
    const auto s = static_cast<std::size_t>(std::lround(f * static_cast<float>(m)));
    const auto e = static_cast<std::size_t>(std::lround((1.0f - f) * static_cast<float>(m)));
    if (e > s + 50 && e <= m) return std::pair{s, e};
    return std::nullopt;
}

std::optional<std::vector<float>> key_frame_weights(const std::vector<std::vector<float>>& vectors,
                                                    const std::vector<float>& energy,
                                                    const AnalysisConfig& config) {
    const std::size_t m = vectors.size();
    std::vector<float> sorted = energy;
    std::sort(sorted.begin(), sorted.end(), AscendingNanLast{});
    const float median = std::max(sorted[m / 2], 1e-12f);
    const float ln12 = std::log(12.0f);
    const float tonal_exponent = std::max(config.key_tonalness_exponent, 0.0f);
    const float energy_exponent = std::max(config.key_energy_exponent, 0.0f);

    std::vector<float> weights(m);
    float sum = 0.0f;
    std::size_t positive = 0;
    for (std::size_t i = 0; i < m; ++i) {
        float total = 0.0f;
        for (const float x : vectors[i]) total += x;
        float tonalness = 0.0f;
        if (total > 1e-12f) {
            float entropy = 0.0f;
            for (const float x : vectors[i]) {
                const float p = x / total;
                if (p > 1e-12f) entropy -= p * std::log(p);
            }
            tonalness = clamp01(1.0f - entropy / ln12);
        }
        if (tonalness < config.key_min_tonalness) tonalness = 0.0f;
        const float r = std::max(energy[i] / median, 0.0f);
        const float w =
            std::max(std::pow(tonalness, tonal_exponent) * std::pow(r, energy_exponent), 0.0f);
        weights[i] = w;
        sum += w;
        if (w > 0.0f) ++positive;
    }
    if (sum > 1e-12f && positive >= 10) return weights;
    return std::nullopt;
}

}  // namespace zorvat_dsp::analysis::detail
