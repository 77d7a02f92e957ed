#pragma once
// The tempo records shared by the tempo estimators.

#include <cstdint>

namespace zorvat_dsp::features::period {

// One tempo hypothesis of one legacy method.
struct BpmCandidate {
    float bpm = 0.0f;
    float confidence = 0.0f;  // the method's score, [0, 1], higher is better

    bool operator==(const BpmCandidate&) const = default;
};

// A merged or final tempo.
struct BpmEstimate {
    float bpm = 0.0f;
    float confidence = 0.0f;  // boosts and multipliers can take it above 1 or to 0
    // Count of agreeing sources; its meaning depends on the producer (merged candidates in the
    // legacy path, agreeing estimates or resolutions in the tempogram paths).
    std::uint32_t method_agreement = 0;

    bool operator==(const BpmEstimate&) const = default;
};

}  // namespace zorvat_dsp::features::period
