#pragma once
// The legacy tempo path: autocorrelation and comb-filter candidates from the onset list, merged
// and steered towards a plausible DJ tempo range.
//
// Pure and thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zorvat_dsp/config.hpp"
#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/period/bpm_candidate.hpp"

namespace zorvat_dsp::features::period {

// Confidence multipliers by range. The bounds may come in either order; the soft range is widened
// to hold the preferred one, and a multiplier that is not finite counts as 0, a negative one as 0.
struct LegacyGuardrails {
    float preferred_min_bpm = 72.0f;
    float preferred_max_bpm = 168.0f;
    float soft_min_bpm = 60.0f;
    float soft_max_bpm = 210.0f;
    float preferred_multiplier = 1.3f;
    float soft_multiplier = 0.7f;
    float outside_multiplier = 0.01f;

    // The configuration's legacy_* fields.
    static LegacyGuardrails from_config(const AnalysisConfig& config);
};

// The best merged estimate, or none when neither method found a candidate. The first error of
// the two methods is passed on.
Result<std::optional<BpmEstimate>> estimate_bpm_internal(
    std::span<const std::uint64_t> onsets, std::uint32_t sample_rate, std::size_t hop_size,
    const std::optional<LegacyGuardrails>& guardrails, float min_bpm, float max_bpm,
    float bpm_resolution);

}  // namespace zorvat_dsp::features::period
