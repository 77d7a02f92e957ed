#include "zorvat_dsp/features/period/tempogram_autocorr.hpp"

#include "features/period/bpm_steps.hpp"
#include "features/period/size_cast.hpp"
#include "features/period/tempogram_checks.hpp"
#include "features/period/tempogram_sort.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::period {

namespace {
constexpr log::Logger kTempogramAutocorrLog{"zorvat_dsp::features::period::tempogram_autocorr"};
}

Result<Tempogram> autocorrelation_tempogram(std::span<const float> novelty,
                                            std::uint32_t sample_rate, std::uint32_t hop_size,
                                            float min_bpm, float max_bpm, float bpm_resolution) {
    if (auto error =
            detail::check_tempogram_input(novelty, sample_rate, hop_size, min_bpm, max_bpm)) {
        return std::unexpected(std::move(*error));
    }
    const auto bpms = detail::bpm_steps(min_bpm, max_bpm, bpm_resolution);
    if (!bpms) {
        return invalid_input(
            fmt::format("BPM resolution must be > 0, got {}", format_full(bpm_resolution)));
    }
    const float frame_rate = static_cast<float>(sample_rate) / static_cast<float>(hop_size);
    kTempogramAutocorrLog.debug(
        "Computing autocorrelation tempogram: {} novelty values, frame_rate={:.2f} Hz, BPM "
        "range=[{:.1f}, {:.1f}], resolution={:.1f}",
        novelty.size(), frame_rate, min_bpm, max_bpm, bpm_resolution);

    const std::size_t n = novelty.size();
    Tempogram tempogram;
    tempogram.reserve(bpms->size());
    // Neighbouring steps mostly share a lag, and a lag's sum is the same whichever step asks:
    // the steps ascend, so a lag is reused while it lasts.
    std::size_t last_lag = 0;
    float last_strength = 0.0f;
    bool have_last = false;
    for (const float bpm : *bpms) {
        const std::size_t lag = detail::saturating_size(frame_rate / (bpm / 60.0f));
        if (have_last && lag == last_lag) {
            tempogram.push_back({bpm, last_strength});
            continue;
        }
        float strength = 0.0f;
        if (lag < n) {
            double sum = 0.0;
            for (std::size_t i = 0; i + lag < n; ++i) {
                sum += static_cast<double>(novelty[i]) * static_cast<double>(novelty[i + lag]);
            }
            strength = static_cast<float>(sum / static_cast<double>(n - lag));
        }
        last_lag = lag;
        last_strength = strength;
        have_last = true;
        tempogram.push_back({bpm, strength});
    }
    detail::sort_tempogram(tempogram);
    kTempogramAutocorrLog.debug(
        "Autocorrelation tempogram: {} BPM candidates, top BPM={:.1f} (strength={:.6f})",
        tempogram.size(), tempogram.empty() ? 0.0f : tempogram.front().bpm,
        tempogram.empty() ? 0.0f : tempogram.front().value);
    return tempogram;
}

}  // namespace zorvat_dsp::features::period
