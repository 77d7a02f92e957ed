#include "zorvat_dsp/features/chroma/extractor.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "features/chroma/pitch.hpp"
#include "features/chroma/spectrogram_checks.hpp"

namespace zorvat_dsp::features::chroma {
namespace {

struct Peak {
    std::size_t bin;
    float value;
};

template <class Kernel>
Result<ChromaWithEnergy> extract_each(const Spectrogram& spectrogram, Kernel&& kernel) {
    if (auto error = detail::check_frames(spectrogram)) return std::unexpected(std::move(*error));
    ChromaWithEnergy out;
    out.chroma.reserve(spectrogram.size());
    out.energy.reserve(spectrogram.size());
    for (const auto& frame : spectrogram) {
        out.energy.push_back(detail::frame_energy(frame));
        out.chroma.push_back(kernel(std::span<const float>(frame)));
    }
    return out;
}

}  // namespace

std::vector<float> frame_chroma(std::span<const float> frame, std::uint32_t sample_rate,
                                std::size_t fft_size, bool soft_mapping, float sigma,
                                float tuning_offset) {
    std::vector<float> chroma(12, 0.0f);
    // Without this guard the bin width is infinite and every frequency NaN.
    if (frame.empty() || sample_rate == 0 || fft_size == 0) return chroma;
    const float sr = static_cast<float>(sample_rate);
    const float resolution = sr / static_cast<float>(fft_size);
    const float nyquist = sr / 2.0f;
    const float top = std::min(5000.0f, nyquist);
    for (std::size_t k = 0; k < frame.size(); ++k) {
        const float f = static_cast<float>(k) * resolution;
        if (f > top || f >= nyquist) break;
        if (f < 100.0f) continue;
        const float m = std::pow(std::max(frame[k], 0.0f), 0.6f);
        const float x = detail::semitone_position(f) - tuning_offset;
        if (soft_mapping) {
            detail::spread(chroma, detail::mod12(x), m, sigma);
        } else {
            chroma[static_cast<std::size_t>(detail::mod12(std::lround(x)))] += m;
        }
    }
    detail::l2_normalize(chroma);
    return chroma;
}

std::vector<float> frame_hpcp(std::span<const float> frame, std::uint32_t sample_rate,
                              std::size_t fft_size, std::size_t max_peaks, std::size_t harmonics,
                              bool whitening, float sigma, float tuning_offset,
                              float harmonic_decay, float magnitude_power, float fmin, float fmax,
                              std::size_t whitening_window) {
    std::vector<float> chroma(12, 0.0f);
    if (frame.empty() || sample_rate == 0 || fft_size == 0) return chroma;
    const float sr = static_cast<float>(sample_rate);
    const float lo = std::max(fmin, 20.0f);
    const float hi = std::min(fmax, sr / 2.0f);
    if (!(hi > lo)) return chroma;
    const std::size_t bins = frame.size();
    const auto frequency = [&](std::size_t k) {
        return static_cast<float>(k) * sr / static_cast<float>(fft_size);
    };

    std::vector<float> white;
    if (whitening && whitening_window >= 3) {
        const std::size_t half = whitening_window / 2;
        std::vector<double> prefix(bins + 1, 0.0);
        for (std::size_t i = 0; i < bins; ++i) {
            prefix[i + 1] = prefix[i] + std::max(frame[i], 0.0f);
        }
        white.resize(bins);
        for (std::size_t i = 0; i < bins; ++i) {
            const std::size_t a = i - std::min(i, half);
            const std::size_t b = std::min(i + std::min(half, bins), bins - 1);
            const double mean = (prefix[b + 1] - prefix[a]) / static_cast<double>(b - a + 1);
            const double ratio = static_cast<double>(std::max(frame[i], 0.0f)) / (mean + 1e-12);
            white[i] = static_cast<float>(std::min(ratio, 20.0));
        }
    }
    if (bins < 3) return chroma;
    const std::span<const float> v = white.empty() ? frame : std::span<const float>(white);

    std::vector<Peak> peaks;
    for (std::size_t k = 1; k + 1 < bins; ++k) {
        const float f = frequency(k);
        if (f < lo) continue;
        if (f > hi) break;
        if (v[k] > v[k - 1] && v[k] >= v[k + 1]) peaks.push_back({k, v[k]});
    }
    if (peaks.empty()) return chroma;
    const std::size_t keep = std::min(std::max<std::size_t>(max_peaks, 1), peaks.size());
    if (keep < peaks.size()) {
        std::nth_element(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(keep - 1),
                         peaks.end(),
                         [](const Peak& a, const Peak& b) { return a.value > b.value; });
        peaks.resize(keep);
        // A fixed order keeps the sums, and so the result, independent of the selection.
        std::sort(peaks.begin(), peaks.end(),
                  [](const Peak& a, const Peak& b) { return a.bin < b.bin; });
    }

    const float decay = std::clamp(harmonic_decay, 0.0f, 1.0f);
    const float exponent = std::clamp(magnitude_power, 0.05f, 1.0f);
    const std::size_t harmonic_count = std::max<std::size_t>(harmonics, 1);
    for (const Peak& peak : peaks) {
        const float f = frequency(peak.bin);
        if (!(f > 0.0f)) continue;
        const float a = std::pow(std::max(frame[peak.bin], 0.0f), exponent);
        if (!(a > 0.0f)) continue;
        for (std::size_t h = 1; h <= harmonic_count; ++h) {
            const float fh = f * static_cast<float>(h);
            if (fh > hi) break;
            if (fh < lo) continue;
            const float y = detail::mod12(detail::semitone_position(fh) - tuning_offset);
            const float g = a * std::pow(decay, static_cast<float>(h - 1)) / static_cast<float>(h);
            detail::spread(chroma, y, g, sigma);
        }
    }
    detail::l2_normalize(chroma);
    return chroma;
}

Result<ChromaWithEnergy> extract_chroma_from_spectrogram_with_options_and_energy_tuned(
    const Spectrogram& spectrogram, std::uint32_t sample_rate, std::size_t fft_size,
    bool soft_mapping, float sigma, float tuning_offset) {
    return extract_each(spectrogram, [&](std::span<const float> frame) {
        return frame_chroma(frame, sample_rate, fft_size, soft_mapping, sigma, tuning_offset);
    });
}

Result<ChromaWithEnergy> extract_hpcp_from_spectrogram_with_options_and_energy_tuned(
    const Spectrogram& spectrogram, std::uint32_t sample_rate, std::size_t fft_size,
    std::size_t max_peaks, std::size_t harmonics, bool whitening, std::size_t whitening_window,
    float sigma, float tuning_offset, float harmonic_decay, float magnitude_power) {
    return extract_each(spectrogram, [&](std::span<const float> frame) {
        return frame_hpcp(frame, sample_rate, fft_size, max_peaks, harmonics, whitening, sigma,
                          tuning_offset, harmonic_decay, magnitude_power, 100.0f, 5000.0f,
                          whitening_window);
    });
}

Result<ChromaWithEnergy> extract_hpcp_bass_blend_from_spectrogram_with_options_and_energy_tuned(
    const Spectrogram& spectrogram, std::uint32_t sample_rate, std::size_t fft_size,
    std::size_t max_peaks, std::size_t harmonics, bool whitening, std::size_t whitening_window,
    float sigma, float tuning_offset, float harmonic_decay, float magnitude_power, float bass_fmin,
    float bass_fmax, float blend_weight) {
    const float w = std::clamp(blend_weight, 0.0f, 1.0f);
    const std::size_t bass_peaks = std::clamp<std::size_t>(max_peaks, 1, 12);
    return extract_each(spectrogram, [&](std::span<const float> frame) {
        std::vector<float> chroma = frame_hpcp(frame, sample_rate, fft_size, max_peaks, harmonics,
                                               whitening, sigma, tuning_offset, harmonic_decay,
                                               magnitude_power, 100.0f, 5000.0f, whitening_window);
        const std::vector<float> bass = frame_hpcp(
            frame, sample_rate, fft_size, bass_peaks, harmonics, whitening, sigma, tuning_offset,
            harmonic_decay, magnitude_power, bass_fmin, bass_fmax, whitening_window);
        for (std::size_t c = 0; c < 12; ++c) chroma[c] = (1.0f - w) * chroma[c] + w * bass[c];
        detail::l2_normalize(chroma);
        return chroma;
    });
}

}  // namespace zorvat_dsp::features::chroma
