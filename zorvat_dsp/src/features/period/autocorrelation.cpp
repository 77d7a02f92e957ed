#include "zorvat_dsp/features/period/autocorrelation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "features/period/size_cast.hpp"
#include "fft.hpp"
#include "numeric.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::period {

namespace {
constexpr log::Logger kAutocorrelationLog{"zorvat_dsp::features::period::autocorrelation"};
}

std::vector<std::pair<std::size_t, float>> find_peaks_in_acf(std::span<const float> acf,
                                                             std::size_t first_lag) {
    std::vector<std::pair<std::size_t, float>> peaks;
    const std::size_t n = acf.size();
    if (n < 3) return peaks;
    float largest = acf[0];
    for (const float value : acf) largest = std::max(largest, value);
    if (!(largest >= 1e-10f)) return peaks;
    const float threshold = 0.1f * largest;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const float v = acf[i];
        if (v > acf[i - 1] && v > acf[i + 1] && v - std::max(acf[i - 1], acf[i + 1]) >= threshold) {
            peaks.emplace_back(first_lag + i, v);
        }
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) {
        return DescendingNanLast{}(a.second, b.second);
    });
    return peaks;
}

Result<std::vector<BpmCandidate>> estimate_bpm_from_autocorrelation(
    std::span<const std::uint64_t> onsets, std::uint32_t sample_rate, std::size_t hop_size,
    float min_bpm, float max_bpm) {
    kAutocorrelationLog.debug(
        "Autocorrelation BPM estimation: {} onsets, sample_rate={}, hop_size={}, "
        "BPM range=[{:.1f}, {:.1f}]",
        onsets.size(), sample_rate, hop_size, min_bpm, max_bpm);
    if (onsets.empty()) return invalid_input("Empty onset list");
    if (sample_rate == 0) return invalid_input("Invalid sample rate: 0");
    if (hop_size == 0) return invalid_input("Invalid hop size: 0");
    if (!(min_bpm > 0.0f && max_bpm > 0.0f && min_bpm < max_bpm)) {
        return invalid_input(fmt::format("Invalid BPM range: [{:.1f}, {:.1f}]", min_bpm, max_bpm));
    }
    std::vector<BpmCandidate> candidates;
    if (onsets.size() == 1) {
        kAutocorrelationLog.warn("Too few onsets for autocorrelation: {}", onsets.size());
        return candidates;
    }

    const std::uint64_t largest_onset = *std::max_element(onsets.begin(), onsets.end());
    const std::size_t length = largest_onset / hop_size + 1;
    if (length < 2) return processing_error("Signal too short for autocorrelation");
    if (length > fft::kMaxSize / 2) {
        return invalid_input(
            fmt::format("Onset signal too long for autocorrelation: {} frames", length));
    }
    const std::size_t fft_size = std::bit_ceil(2 * length - 1);

    auto forward = fft::RealForward::create(fft_size);
    if (!forward) return std::unexpected(std::move(forward.error()));
    auto inverse = fft::RealInverse::create(fft_size);
    if (!inverse) return std::unexpected(std::move(inverse.error()));

    const std::span<float> signal = forward->input();
    std::fill(signal.begin(), signal.end(), 0.0f);
    for (const std::uint64_t onset : onsets) signal[onset / hop_size] = 1.0f;
    forward->execute();
    const auto spectrum = forward->output();
    const std::span<std::complex<float>> power = inverse->input();
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const float re = spectrum[k].real();
        const float im = spectrum[k].imag();
        power[k] = {re * re + im * im, 0.0f};
    }
    inverse->execute();
    const auto lagged = inverse->output();
    // Each value counts the pairs of onset frames that far apart; rounding removes the f32
    // transform's noise, so the peak test compares exact counts.
    std::vector<float> acf(length);
    const auto n = static_cast<float>(fft_size);
    for (std::size_t l = 0; l < length; ++l) {
        acf[l] = std::max(std::round(lagged[l] / n), 0.0f);
    }

    const float rate = static_cast<float>(sample_rate);
    const float hop = static_cast<float>(hop_size);
    const std::size_t min_lag = detail::saturating_size(std::ceil(60.0f * rate / (hop * max_bpm)));
    const std::size_t max_lag = detail::saturating_size(std::floor(60.0f * rate / (hop * min_bpm)));
    if (!(min_lag < max_lag && max_lag < length)) {
        kAutocorrelationLog.warn("Invalid lag range: [{}, {}] for ACF length {}", min_lag, max_lag,
                                 length);
        return candidates;
    }

    float acf_max = acf[0];
    for (const float value : acf) acf_max = std::max(acf_max, value);
    const auto peaks = find_peaks_in_acf(
        std::span<const float>(acf).subspan(min_lag, max_lag - min_lag + 1), min_lag);
    for (const auto& [lag, value] : peaks) {
        const float bpm = 60.0f * rate / (static_cast<float>(lag) * hop);
        if (!(bpm >= min_bpm && bpm <= max_bpm)) continue;
        const float confidence = acf_max > 1e-10f ? std::min(value / acf_max, 1.0f) : 0.0f;
        candidates.push_back({bpm, confidence});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return DescendingNanLast{}(a.confidence, b.confidence);
    });
    kAutocorrelationLog.debug("Autocorrelation found {} BPM candidates", candidates.size());
    return candidates;
}

}  // namespace zorvat_dsp::features::period
