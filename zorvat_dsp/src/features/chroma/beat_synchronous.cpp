#include "zorvat_dsp/features/chroma/beat_synchronous.hpp"

#include "features/chroma/pitch.hpp"

namespace zorvat_dsp::features::chroma {

Result<ChromaWithEnergy> extract_beat_synchronous_chroma(const Spectrogram& spectrogram,
                                                         std::uint32_t sample_rate,
                                                         std::size_t fft_size, std::size_t hop,
                                                         std::span<const float> beat_times,
                                                         bool soft_mapping, float sigma,
                                                         float tuning_offset) {
    if (spectrogram.empty()) return ChromaWithEnergy{};
    if (beat_times.empty()) {
        return invalid_input("Beat-synchronous chroma requires at least one beat time");
    }
    const float hop_seconds = static_cast<float>(hop) / static_cast<float>(sample_rate);

    ChromaWithEnergy out;
    for (std::size_t j = 0; j + 1 < beat_times.size(); ++j) {
        const float start = beat_times[j];
        const float end = beat_times[j + 1];
        std::vector<float> sum(12, 0.0f);
        float energy = 0.0f;
        std::size_t count = 0;
        for (std::size_t i = 0; i < spectrogram.size(); ++i) {
            const float t = static_cast<float>(i) * hop_seconds;
            if (!(start <= t && t < end)) continue;
            const auto chroma = frame_chroma(spectrogram[i], sample_rate, fft_size, soft_mapping,
                                             sigma, tuning_offset);
            for (std::size_t c = 0; c < 12; ++c) sum[c] += chroma[c];
            energy += detail::frame_energy(spectrogram[i]);
            ++count;
        }
        if (count > 0) {
            for (float& x : sum) x /= static_cast<float>(count);
            detail::l2_normalize(sum);
        }
        out.chroma.push_back(std::move(sum));
        out.energy.push_back(count > 0 ? energy : 0.0f);
    }
    return out;
}

}  // namespace zorvat_dsp::features::chroma
