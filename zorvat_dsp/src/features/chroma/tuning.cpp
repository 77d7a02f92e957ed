#include "zorvat_dsp/features/chroma/tuning.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "features/chroma/pitch.hpp"
#include "features/chroma/spectrogram_checks.hpp"

namespace zorvat_dsp::features::chroma {

Result<float> estimate_tuning_offset_semitones_from_spectrogram(
    const Spectrogram& spectrogram, std::uint32_t sample_rate, std::size_t fft_size,
    std::size_t frame_step, float fmin, float fmax, float relative_threshold) {
    if (spectrogram.empty()) return 0.0f;
    if (auto error = detail::check_frames(spectrogram)) return std::unexpected(std::move(*error));
    if (sample_rate == 0 || fft_size == 0) return 0.0f;

    const float sr = static_cast<float>(sample_rate);
    const float lo = std::max(fmin, 20.0f);
    const float hi = std::min(std::max(fmax, lo + 1.0f), sr / 2.0f);
    const float q = std::clamp(relative_threshold, 0.0f, 1.0f);
    const std::size_t step = std::max<std::size_t>(frame_step, 1);
    const auto frequency = [&](std::size_t k) {
        return static_cast<float>(k) * sr / static_cast<float>(fft_size);
    };

    double cx = 0.0;
    double cy = 0.0;
    double total = 0.0;
    for (std::size_t j = 0; j < spectrogram.size(); j += step) {
        const auto& frame = spectrogram[j];
        float peak = 0.0f;
        for (std::size_t k = 0; k < frame.size(); ++k) {
            const float f = frequency(k);
            if (f < lo) continue;
            if (f > hi) break;
            peak = std::max(peak, frame[k]);
        }
        if (!(peak > 1e-12f)) continue;
        for (std::size_t k = 0; k < frame.size(); ++k) {
            const float f = frequency(k);
            const float magnitude = frame[k];
            if (magnitude < q * peak || f < lo) continue;
            if (f > hi) break;
            if (magnitude == 0.0f) continue;
            const double w = std::sqrt(static_cast<double>(magnitude));
            const float u = detail::semitone_position(f);
            const double delta = static_cast<double>(u) - std::round(static_cast<double>(u));
            const double angle = 2.0 * std::numbers::pi * delta;
            cx += w * std::cos(angle);
            cy += w * std::sin(angle);
            total += w;
        }
    }
    if (total > 1e-6 && std::sqrt(cx * cx + cy * cy) / total >= 0.05) {
        return static_cast<float>(std::atan2(cy, cx) / (2.0 * std::numbers::pi));
    }
    return 0.0f;
}

}  // namespace zorvat_dsp::features::chroma
