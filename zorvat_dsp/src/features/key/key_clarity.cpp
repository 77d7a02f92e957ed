#include "zorvat_dsp/features/key/key_clarity.hpp"

#include "numeric.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::key {
namespace {
constexpr log::Logger kKeyClarityLog{"zorvat_dsp::features::key::key_clarity"};
}

float compute_key_clarity(std::span<const ScoreEntry> scores) {
    kKeyClarityLog.debug("Computing key clarity from {} scores", scores.size());
    if (scores.size() < 2) return 0.0f;
    float sum = 0.0f;
    float lo = scores.front().score;
    float hi = scores.front().score;
    for (const auto& entry : scores) {
        sum += entry.score;
        // Plain comparisons would let a NaN in the first place stick; NaN reaches the sum anyway
        // and so gives 0 below.
        if (entry.score < lo) lo = entry.score;
        if (entry.score > hi) hi = entry.score;
    }
    const float mean = sum / static_cast<float>(scores.size());
    const float range = hi - lo;
    if (!(range > 1e-10f)) return 0.0f;
    return clamp01((scores.front().score - mean) / range);
}

}  // namespace zorvat_dsp::features::key
