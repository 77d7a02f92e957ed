/*
 * Picks one tempo from onset positions by running an autocorrelation and a comb-filter estimator
 * and merging their candidate lists. Optional guardrails then scale the merged confidences by
 * tempo range and sort again. Last, the first in-range autocorrelation tempo can pull a nearby
 * merged estimate to the front, so the winner need not have the highest confidence. The promotion
 * has to follow the sort, which would otherwise undo it. The debug logging along the way doesn't
 * affect the result.
 */
#include "zorvat_dsp/features/period/legacy_bpm.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "numeric.hpp"
#include "zorvat_dsp/features/period/autocorrelation.hpp"
#include "zorvat_dsp/features/period/candidate_filter.hpp"
#include "zorvat_dsp/features/period/comb_filter.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::period {

namespace {

constexpr log::Logger kLegacyBpmLog{"zorvat_dsp::features::period"};

// NaN, infinite and negative multipliers all become 0, so a bad setting drives a range's
// confidence to zero instead of flipping its sign or spreading NaN through the sort.
float sane_multiplier(float multiplier) {
    return std::isfinite(multiplier) ? std::max(multiplier, 0.0f) : 0.0f;
}

// Both ends are inclusive, and a NaN tempo fails both comparisons, so it lies in no range.
bool within(float bpm, float lo, float hi) {
    return bpm >= lo && bpm <= hi;
}

void log_candidates(std::string_view title, const std::vector<BpmCandidate>& list) {
    kLegacyBpmLog.debug("{}", title);
    for (std::size_t i = 0; i < list.size() && i < 5; ++i) {
        kLegacyBpmLog.debug("  {}. {:.2f} BPM (confidence: {:.3f})", i + 1, list[i].bpm,
                            list[i].confidence);
    }
}

}  // namespace

// Values are matched to fields by position, so this order has to follow the declaration of the
// struct; two swapped limits would still compile.
LegacyGuardrails LegacyGuardrails::from_config(const AnalysisConfig& config) {
    return {config.legacy_preferred_min_bpm,    config.legacy_preferred_max_bpm,
            config.legacy_soft_min_bpm,         config.legacy_soft_max_bpm,
            config.legacy_preferred_multiplier, config.legacy_soft_multiplier,
            config.legacy_outside_multiplier};
}

// An error from either estimator or from the merge ends the call. An empty optional is a normal
// result and means that no estimate came out of the merge.
Result<std::optional<BpmEstimate>> estimate_bpm_internal(
    std::span<const std::uint64_t> onsets, std::uint32_t sample_rate, std::size_t hop_size,
    const std::optional<LegacyGuardrails>& guardrails, float min_bpm, float max_bpm,
    float bpm_resolution) {
    auto autocorrelation =
        estimate_bpm_from_autocorrelation(onsets, sample_rate, hop_size, min_bpm, max_bpm);
    if (!autocorrelation) return std::unexpected(std::move(autocorrelation.error()));
    auto comb =
        estimate_bpm_from_comb_filter(onsets, sample_rate, min_bpm, max_bpm, bpm_resolution);
    if (!comb) return std::unexpected(std::move(comb.error()));

    kLegacyBpmLog.debug("=== BPM CANDIDATES BEFORE MERGING ===");
    log_candidates("Autocorrelation top 5:", *autocorrelation);
    log_candidates("Comb filter top 5:", *comb);

    // Without guardrails the 60-180 range still decides which autocorrelation tempo may be
    // promoted; the soft limits and multipliers are then never read.
    float pl = 60.0f;
    float ph = 180.0f;
    float sl = 0.0f;
    float sh = 0.0f;
    float preferred_multiplier = 1.0f;
    float soft_multiplier = 1.0f;
    float outside_multiplier = 1.0f;
    if (guardrails) {
        // Taking min and max accepts limits given in reverse, and including pl and ph makes the
        // soft range enclose the preferred one. Preferred 75-150 with soft 80-140 gives a soft
        // range of 75-150.
        pl = std::min(guardrails->preferred_min_bpm, guardrails->preferred_max_bpm);
        ph = std::max(guardrails->preferred_min_bpm, guardrails->preferred_max_bpm);
        sl = std::min({guardrails->soft_min_bpm, guardrails->soft_max_bpm, pl});
        sh = std::max({guardrails->soft_min_bpm, guardrails->soft_max_bpm, ph});
        preferred_multiplier = sane_multiplier(guardrails->preferred_multiplier);
        soft_multiplier = sane_multiplier(guardrails->soft_multiplier);
        outside_multiplier = sane_multiplier(guardrails->outside_multiplier);
    }

    // The tempo is copied out here because the merge below takes over the autocorrelation list.
    // The first in-range entry wins, so the choice depends on the order of that list.
    std::optional<float> preferred;
    for (const BpmCandidate& candidate : *autocorrelation) {
        if (within(candidate.bpm, pl, ph)) {
            preferred = candidate.bpm;
            break;
        }
    }
    if (preferred) {
        kLegacyBpmLog.debug("Top preferred-range autocorrelation tempo: {:.2f} BPM", *preferred);
    } else {
        kLegacyBpmLog.debug("No autocorrelation tempo in the preferred range [{:.1f}, {:.1f}]", pl,
                            ph);
    }

    auto merged = merge_bpm_candidates(std::move(*autocorrelation), std::move(*comb), 50.0f);
    if (!merged) return std::unexpected(std::move(merged.error()));
    std::vector<BpmEstimate>& estimates = *merged;
    kLegacyBpmLog.debug("=== MERGED BPM ESTIMATES ===");
    for (std::size_t i = 0; i < estimates.size() && i < 5; ++i) {
        kLegacyBpmLog.debug("  {}. {:.2f} BPM (confidence: {:.3f}, agreement: {})", i + 1,
                            estimates[i].bpm, estimates[i].confidence,
                            estimates[i].method_agreement);
    }

    if (guardrails) {
        for (BpmEstimate& estimate : estimates) {
            // The preferred range is tested before the soft range that contains it. A confidence
            // of 0.8 with a multiplier of 0.5 becomes 0.4; a non-finite tempo gets 0 but stays in
            // the list.
            float multiplier = outside_multiplier;
            if (!std::isfinite(estimate.bpm)) {
                multiplier = 0.0f;
            } else if (within(estimate.bpm, pl, ph)) {
                multiplier = preferred_multiplier;
            } else if (within(estimate.bpm, sl, sh)) {
                multiplier = soft_multiplier;
            }
            const float before = estimate.confidence;
            estimate.confidence *= multiplier;
            kLegacyBpmLog.debug("Guardrail: {:.2f} BPM confidence {:.3f} x {:.2f} = {:.3f}",
                                estimate.bpm, before, multiplier, estimate.confidence);
        }
        // Scaling can change the ranking, so the list is sorted again; being stable, the sort
        // keeps the merged order among equal confidences.
        std::stable_sort(estimates.begin(), estimates.end(), [](const auto& a, const auto& b) {
            return DescendingNanLast{}(a.confidence, b.confidence);
        });
    }

    // The first estimate less than 2 BPM away is promoted: for 120.0, 121.5 matches and 122.0
    // doesn't. The rotation moves only that entry, so A, B, C, D with C matching becomes C, A, B,
    // D. Confidences stay as they were.
    if (preferred) {
        const auto match = std::find_if(estimates.begin(), estimates.end(), [&](const auto& e) {
            return std::fabs(e.bpm - *preferred) < 2.0f;
        });
        if (match != estimates.end() && match != estimates.begin()) {
            kLegacyBpmLog.debug(
                "Preferring the autocorrelation tempo: {:.2f} BPM moved to the front", match->bpm);
            std::rotate(estimates.begin(), match, match + 1);
        }
    }

    if (estimates.empty()) {
        kLegacyBpmLog.debug("=== FINAL BPM SELECTION ===");
        kLegacyBpmLog.debug("No BPM estimate");
        return std::optional<BpmEstimate>{};
    }
    // This refers into the vector, so the list mustn't be reordered or resized before the winner
    // is copied into the return value.
    const BpmEstimate& winner = estimates.front();
    kLegacyBpmLog.debug("=== FINAL BPM SELECTION ===");
    kLegacyBpmLog.debug("Winner: {:.2f} BPM (confidence: {:.3f}, agreement: {})", winner.bpm,
                        winner.confidence, winner.method_agreement);
    kLegacyBpmLog.debug("Runners-up:");
    for (std::size_t i = 1; i < estimates.size() && i < 5; ++i) {
        kLegacyBpmLog.debug("  {}. {:.2f} BPM (confidence: {:.3f}, agreement: {})", i + 1,
                            estimates[i].bpm, estimates[i].confidence,
                            estimates[i].method_agreement);
    }
    // The reasons only feed the log line below; the winner is already fixed.
    std::vector<std::string> reasons;
    const bool reasonable = within(winner.bpm, 60.0f, 180.0f);
    if (guardrails) {
        if (within(winner.bpm, pl, ph)) {
            reasons.push_back(fmt::format("inside the preferred range [{:.1f}, {:.1f}]", pl, ph));
        } else if (within(winner.bpm, sl, sh)) {
            reasons.push_back(fmt::format("inside the soft range [{:.1f}, {:.1f}]", sl, sh));
        } else {
            reasons.push_back(fmt::format("outside the soft range [{:.1f}, {:.1f}]", sl, sh));
        }
    } else if (reasonable) {
        reasons.emplace_back("inside the reasonable range (60-180 BPM)");
    }
    if (winner.method_agreement >= 5) {
        reasons.push_back(fmt::format("strong method agreement ({})", winner.method_agreement));
    }
    if (winner.confidence > 1.0f) reasons.emplace_back("boosted confidence above 1.0");
    if (!guardrails && !reasonable) reasons.emplace_back("outside the reasonable range");
    if (reasons.empty()) {
        kLegacyBpmLog.debug("Reason: highest confidence");
    } else {
        kLegacyBpmLog.debug("Reasons: {}", fmt::join(reasons, ", "));
    }
    return std::optional<BpmEstimate>{winner};
}

}  // namespace zorvat_dsp::features::period
