#include "zorvat_dsp/features/period/tempogram_autocorr.hpp"

#include <algorithm>
#include <vector>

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
    // Neighbouring steps mostly share a lag, and a lag's sum is the same whichever step asks: each
    // run of steps with one lag gets one sum. Four lags' sums run in one loop, each adding its
    // products in the same order as alone.
    std::vector<std::size_t> lags;
    std::vector<std::size_t> run_of(bpms->size());
    for (std::size_t k = 0; k < bpms->size(); ++k) {
        const std::size_t lag = detail::saturating_size(frame_rate / ((*bpms)[k] / 60.0f));
        if (lags.empty() || lag != lags.back()) lags.push_back(lag);
        run_of[k] = lags.size() - 1;
    }
    const auto product = [&](std::size_t i, std::size_t lag) {
        return static_cast<double>(novelty[i]) * static_cast<double>(novelty[i + lag]);
    };
    std::vector<float> strengths(lags.size(), 0.0f);
    const auto alone = [&](std::size_t run) {
        const std::size_t lag = lags[run];
        if (lag >= n) return;
        double sum = 0.0;
        for (std::size_t i = 0; i + lag < n; ++i) sum += product(i, lag);
        strengths[run] = static_cast<float>(sum / static_cast<double>(n - lag));
    };
    std::size_t g = 0;
    for (; g + 4 <= lags.size(); g += 4) {
        const std::size_t l0 = lags[g];
        const std::size_t l1 = lags[g + 1];
        const std::size_t l2 = lags[g + 2];
        const std::size_t l3 = lags[g + 3];
        const std::size_t longest = std::max(std::max(l0, l1), std::max(l2, l3));
        if (longest >= n) {
            for (std::size_t j = 0; j < 4; ++j) alone(g + j);
            continue;
        }
        double s[4] = {0.0, 0.0, 0.0, 0.0};
        std::size_t i = 0;
        for (; i + longest < n; ++i) {
            s[0] += product(i, l0);
            s[1] += product(i, l1);
            s[2] += product(i, l2);
            s[3] += product(i, l3);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            const std::size_t lag = lags[g + j];
            for (std::size_t t = i; t + lag < n; ++t) s[j] += product(t, lag);
            strengths[g + j] = static_cast<float>(s[j] / static_cast<double>(n - lag));
        }
    }
    for (; g < lags.size(); ++g) alone(g);
    for (std::size_t k = 0; k < bpms->size(); ++k) {
        tempogram.push_back({(*bpms)[k], strengths[run_of[k]]});
    }
    detail::sort_tempogram(tempogram);
    kTempogramAutocorrLog.debug(
        "Autocorrelation tempogram: {} BPM candidates, top BPM={:.1f} (strength={:.6f})",
        tempogram.size(), tempogram.empty() ? 0.0f : tempogram.front().bpm,
        tempogram.empty() ? 0.0f : tempogram.front().value);
    return tempogram;
}

}  // namespace zorvat_dsp::features::period
