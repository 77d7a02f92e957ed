#include "zorvat_dsp/features/onset/hfc.hpp"

#include "features/onset/frame_checks.hpp"
#include "features/onset/peak_picking.hpp"
#include "features/onset/spectrogram_detectors.hpp"

namespace zorvat_dsp::features::onset {

Result<std::vector<std::size_t>> detect_hfc_onsets(std::span<const std::vector<float>> frames,
                                                   std::uint32_t sample_rate,
                                                   float threshold_percentile) {
    if (frames.empty()) return std::vector<std::size_t>{};
    if (sample_rate == 0) return invalid_input("Sample rate must be > 0");
    if (auto error = detail::check_percentile(threshold_percentile)) {
        return std::unexpected(std::move(*error));
    }
    if (auto error = detail::check_frames(frames)) return std::unexpected(std::move(*error));
    if (frames.size() == 1) return std::vector<std::size_t>{};

    std::vector<float> content(frames.size());
    for (std::size_t t = 0; t < frames.size(); ++t) {
        float sum = 0.0f;
        for (std::size_t b = 0; b < frames[t].size(); ++b) {
            const float m = frames[t][b];
            sum += m * (m * static_cast<float>(b));
        }
        content[t] = sum;
    }
    return detail::onsets_from_flux(detail::rectified_difference(content), threshold_percentile);
}

}  // namespace zorvat_dsp::features::onset
