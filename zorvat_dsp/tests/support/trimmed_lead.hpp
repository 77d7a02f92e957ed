#pragma once
// Where the analysed timeline starts: the leading silence the pipeline trims, found the way the
// pipeline finds it (normalised copy, then silence detection with the configured frame and
// threshold).

#include <cstdint>
#include <span>
#include <vector>

#include "zorvat_dsp/config.hpp"
#include "zorvat_dsp/preprocessing/normalization.hpp"
#include "zorvat_dsp/preprocessing/silence.hpp"

namespace zorvat_dsp::testing {

// Seconds cut from the start; 0 when nothing is trimmed or a step fails.
inline double trimmed_lead(std::span<const float> samples, std::uint32_t rate,
                           const AnalysisConfig& config) {
    std::vector<float> copy(samples.begin(), samples.end());
    if (config.enable_normalization &&
        !preprocessing::normalize(copy, {-14.0f, 1.0f, config.normalization_method},
                                  static_cast<float>(rate))) {
        return 0.0;
    }
    if (!config.enable_silence_trimming) return 0.0;
    auto trimmed = preprocessing::detect_and_trim(
        copy, rate, {config.frame_size, config.silence_threshold_db, 500});
    if (!trimmed || trimmed->regions.empty() || trimmed->regions.front().start_sample != 0) {
        return 0.0;
    }
    return static_cast<double>(trimmed->regions.front().end_sample) / rate;
}

}  // namespace zorvat_dsp::testing
