#pragma once
// Helpers shared by the spectral-flux, HFC and HPSS detectors.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::features::onset::detail {

// "Threshold percentile must be in [0, 1], got {}" unless 0 ≤ p ≤ 1 (NaN fails).
std::optional<AnalysisError> check_percentile(float percentile);

// Percentile threshold and peak picking of a flux curve; empty for an empty curve.
std::vector<std::size_t> onsets_from_flux(std::span<const float> flux, float percentile);

}  // namespace zorvat_dsp::features::onset::detail
