#include "zorvat_dsp/features/chroma/log_frequency.hpp"

#include <algorithm>
#include <cmath>

#include "features/chroma/pitch.hpp"
#include "features/chroma/spectrogram_checks.hpp"

namespace zorvat_dsp::features::chroma {

Result<Spectrogram> convert_linear_to_log_frequency_spectrogram(const Spectrogram& spectrogram,
                                                                std::uint32_t sample_rate,
                                                                std::size_t fft_size, float fmin,
                                                                float fmax) {
    if (spectrogram.empty()) return Spectrogram{};
    if (auto error = detail::check_consistent(spectrogram)) {
        return std::unexpected(std::move(*error));
    }
    if (sample_rate == 0 || fft_size == 0) {
        return invalid_input("Sample rate and FFT size must be > 0");
    }

    const float sr = static_cast<float>(sample_rate);
    const float nyquist = sr / 2.0f;
    const float lo = std::max(fmin, 20.0f);
    const float hi = std::min(fmax, nyquist - 1.0f);
    const double s_lo = std::floor(detail::semitone_position(lo));
    const double s_hi = std::ceil(detail::semitone_position(hi));
    // NaN positions (a negative upper edge) leave no range either.
    if (!(s_hi - s_lo + 1.0 > 0.0)) return invalid_input("Invalid semitone range: fmin >= fmax");
    const auto first = static_cast<std::int32_t>(s_lo);
    const auto count = static_cast<std::size_t>(static_cast<std::int32_t>(s_hi) - first + 1);

    Spectrogram out(spectrogram.size(), std::vector<float>(count, 0.0f));
    for (std::size_t j = 0; j < spectrogram.size(); ++j) {
        const auto& frame = spectrogram[j];
        auto& bins = out[j];
        for (std::size_t k = 0; k < frame.size(); ++k) {
            const float v = frame[k];
            if (!(v > 0.0f)) continue;
            const float f = static_cast<float>(k) * sr / static_cast<float>(fft_size);
            if (f < lo || f >= hi || f >= nyquist) continue;
            const float x = detail::semitone_position(f) - static_cast<float>(first);
            const float fl = std::floor(x);
            if (fl < 0.0f) continue;
            const auto i0 = static_cast<std::size_t>(fl);
            const std::size_t i1 = std::min(static_cast<std::size_t>(std::ceil(x)), count - 1);
            const float a = x - fl;
            if (i0 < count) bins[i0] += (1.0f - a) * v;
            if (i1 != i0) bins[i1] += a * v;
        }
    }
    return out;
}

std::vector<std::vector<float>> extract_chroma_from_log_frequency_spectrogram(
    const Spectrogram& log_spectrogram, std::int32_t base_position) {
    std::vector<std::vector<float>> out;
    out.reserve(log_spectrogram.size());
    for (const auto& frame : log_spectrogram) {
        std::vector<float> chroma(12, 0.0f);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (frame[i] > 0.0f) {
                const long position = static_cast<long>(base_position) + static_cast<long>(i);
                chroma[static_cast<std::size_t>(detail::mod12(position))] += frame[i];
            }
        }
        detail::l2_normalize(chroma);
        out.push_back(std::move(chroma));
    }
    return out;
}

}  // namespace zorvat_dsp::features::chroma
