#pragma once
// The frame checks shared by the spectrogram-based onset detectors and novelty curves.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::onset::detail {

// "Empty magnitude frames" when frame 0 has no bins, else the first frame whose length differs
// from frame 0's. `frames` must not be empty.
inline std::optional<AnalysisError> check_frames(std::span<const std::vector<float>> frames) {
    const std::size_t bins = frames[0].size();
    if (bins == 0) return AnalysisError::invalid_input("Empty magnitude frames");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].size() != bins) {
            return AnalysisError::invalid_input(
                fmt::format("Inconsistent frame lengths: frame 0 has {} bins, frame {} has {} bins",
                            bins, i, frames[i].size()));
        }
    }
    return std::nullopt;
}

}  // namespace zorvat_dsp::features::onset::detail
