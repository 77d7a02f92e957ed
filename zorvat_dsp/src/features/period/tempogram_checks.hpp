#pragma once
// The input checks shared by the two tempograms.

#include <cstdint>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "format.hpp"
#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::period::detail {

inline std::optional<AnalysisError> check_tempogram_input(std::span<const float> novelty,
                                                          std::uint32_t sample_rate,
                                                          std::uint32_t hop_size, float min_bpm,
                                                          float max_bpm) {
    if (novelty.empty()) return AnalysisError::invalid_input("Novelty curve is empty");
    if (sample_rate == 0) return AnalysisError::invalid_input("Sample rate must be > 0");
    if (hop_size == 0) return AnalysisError::invalid_input("Hop size must be > 0");
    if (!(min_bpm > 0.0f && min_bpm < max_bpm)) {
        return AnalysisError::invalid_input(fmt::format(
            "Invalid BPM range: min={}, max={}", format_full(min_bpm), format_full(max_bpm)));
    }
    return std::nullopt;
}

}  // namespace zorvat_dsp::features::period::detail
