#pragma once
// The pipeline's decisions between tempo estimates: whether a tempogram estimate is ambiguous
// enough to escalate, whether the multi-resolution or percussive estimate replaces it, and the
// fusion of the tempogram and legacy estimates. Pure functions (the fusion logs its choice).

#include <optional>
#include <span>

#include "zorvat_dsp/features/period/bpm_candidate.hpp"
#include "zorvat_dsp/features/period/tempogram_candidate.hpp"

namespace zorvat_dsp::detail {

using features::period::BpmEstimate;
using features::period::TempogramCandidate;

struct Ambiguity {
    bool trap_low = false;   // 55 ≤ B ≤ 80
    bool trap_high = false;  // 170 ≤ B ≤ 200
    // Best candidate scores within max(resolution, 2) BPM of B, 2B and B/2; 0 when none.
    float s_base = 0.0f;
    float s_2x = 0.0f;
    float s_half = 0.0f;
    bool family_competes = false;  // a double or half scores at least 0.9 of the base
    bool fold_into_trap = false;   // 2B lies in the high trap zone
    bool weak_base = false;        // confidence below 0.06 or no agreement
    bool ambiguous = false;
};

Ambiguity assess_ambiguity(const BpmEstimate& base, std::span<const TempogramCandidate> candidates,
                           float bpm_resolution);

struct MultiResolutionJudgement {
    float rel = 1.0f;  // the larger ratio of the two tempi
    bool family_related = false;
    bool forbid_promote_high = false;
    bool better = false;
};

MultiResolutionJudgement judge_multi_resolution(const BpmEstimate& base,
                                                const BpmEstimate& multi_resolution,
                                                const Ambiguity& ambiguity);

// Whether the percussive estimate replaces the current one; `base_bpm` is the base estimate's.
bool percussive_replaces(const BpmEstimate& current, const BpmEstimate& percussive, float base_bpm,
                         bool trap_low);

struct FinalTempo {
    float bpm = 0.0f;
    float confidence = 0.0f;

    bool operator==(const FinalTempo&) const = default;
};

// The final tempo from the estimates: forced legacy, tempogram first, or the validator, in which
// the legacy estimate only raises or lowers the tempogram's confidence.
FinalTempo fuse_tempo(const std::optional<BpmEstimate>& legacy,
                      const std::optional<BpmEstimate>& tempogram, bool force_legacy,
                      bool enable_fusion);

}  // namespace zorvat_dsp::detail
