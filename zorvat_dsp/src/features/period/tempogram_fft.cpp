#include "zorvat_dsp/features/period/tempogram_fft.hpp"

#include <bit>
#include <cmath>

#include "features/period/tempogram_checks.hpp"
#include "features/period/tempogram_sort.hpp"
#include "fft.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::period {

namespace {
constexpr log::Logger kTempogramFftLog{"zorvat_dsp::features::period::tempogram_fft"};
}

Result<Tempogram> fft_tempogram(std::span<const float> novelty, std::uint32_t sample_rate,
                                std::uint32_t hop_size, float min_bpm, float max_bpm) {
    if (auto error =
            detail::check_tempogram_input(novelty, sample_rate, hop_size, min_bpm, max_bpm)) {
        return std::unexpected(std::move(*error));
    }
    const float frame_rate = static_cast<float>(sample_rate) / static_cast<float>(hop_size);
    kTempogramFftLog.debug(
        "Computing FFT tempogram: {} novelty values, frame_rate={:.2f} Hz, BPM "
        "range=[{:.1f}, {:.1f}]",
        novelty.size(), frame_rate, min_bpm, max_bpm);

    const std::size_t n = novelty.size();
    if (n > fft::kMaxSize / 2) return invalid_input("Novelty curve too long for the FFT tempogram");
    const std::size_t size = std::bit_ceil(n);
    double sum = 0.0;
    for (const float value : novelty) sum += value;
    const auto mean = static_cast<float>(sum / static_cast<double>(n));

    auto plan = fft::RealForward::create(size);
    if (!plan) return std::unexpected(std::move(plan.error()));
    const std::span<float> input = plan->input();
    std::fill(input.begin(), input.end(), 0.0f);
    if (n == 1) {
        input[0] = novelty[0] - mean;
    } else {
        const auto last = static_cast<float>(n - 1);
        for (std::size_t i = 0; i < n; ++i) {
            const float window =
                0.5f * (1.0f - std::cos(6.2831855f * static_cast<float>(i) / last));
            input[i] = (novelty[i] - mean) * window;
        }
    }
    plan->execute();
    const auto bins = plan->output();

    Tempogram tempogram;
    const float step = frame_rate / static_cast<float>(size);
    for (std::size_t j = 0; j <= size / 2; ++j) {
        const float bpm = step * static_cast<float>(j) * 60.0f;
        if (!(bpm >= min_bpm && bpm <= max_bpm)) continue;
        const float re = bins[j].real();
        const float im = bins[j].imag();
        tempogram.push_back({bpm, re * re + im * im});
    }
    detail::sort_tempogram(tempogram);
    kTempogramFftLog.debug("FFT tempogram: {} BPM candidates, top BPM={:.1f} (power={:.6f})",
                           tempogram.size(), tempogram.empty() ? 0.0f : tempogram.front().bpm,
                           tempogram.empty() ? 0.0f : tempogram.front().value);
    return tempogram;
}

}  // namespace zorvat_dsp::features::period
