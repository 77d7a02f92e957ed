#pragma once
// The input checks shared by the spectrogram operations.

#include <optional>

#include <fmt/format.h>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"

namespace zorvat_dsp::features::chroma::detail {

// Every frame as long as the first; the first error found, or nothing.
inline std::optional<AnalysisError> check_consistent(const Spectrogram& spectrogram) {
    if (spectrogram.empty()) return std::nullopt;
    const std::size_t bins = spectrogram.front().size();
    for (std::size_t j = 1; j < spectrogram.size(); ++j) {
        if (spectrogram[j].size() != bins) {
            return AnalysisError::invalid_input(fmt::format(
                "Inconsistent spectrogram frame lengths: frame 0 has {} bins, frame {} has {} bins",
                bins, j, spectrogram[j].size()));
        }
    }
    return std::nullopt;
}

// For a non-empty spectrogram: a first frame with bins, and every frame as long.
inline std::optional<AnalysisError> check_frames(const Spectrogram& spectrogram) {
    if (!spectrogram.empty() && spectrogram.front().empty()) {
        return AnalysisError::invalid_input("Empty spectrogram frames");
    }
    return check_consistent(spectrogram);
}

}  // namespace zorvat_dsp::features::chroma::detail
