#include "zorvat_dsp/analysis/confidence.hpp"

#include <string_view>

#include "numeric.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::analysis {

namespace {

constexpr log::Logger kConfidenceLog{"zorvat_dsp::analysis::confidence"};

bool any_warning_contains(const std::vector<std::string>& warnings,
                          std::initializer_list<std::string_view> needles) {
    for (const auto& warning : warnings) {
        for (const auto needle : needles) {
            if (warning.find(needle) != std::string::npos) return true;
        }
    }
    return false;
}

}  // namespace

AnalysisConfidence compute_confidence(const AnalysisResult& result) {
    kConfidenceLog.debug("Computing confidence scores for analysis result");
    const auto& warnings = result.metadata.warnings;

    float b = 0.0f;
    if (result.bpm > 0.0f) {
        b = clamp01(result.bpm_confidence);
        if (any_warning_contains(warnings, {"BPM"})) b *= 0.7f;
    }

    float k = 0.0f;
    if (result.key_confidence > 0.0f) {
        const float clarity = result.key_clarity;
        const float c = clarity < 0.2f ? 0.6f : clarity < 0.5f ? 0.85f : 1.0f;
        const float w = any_warning_contains(warnings, {"key", "Key", "tonality"}) ? 0.7f : 1.0f;
        k = clamp01(result.key_confidence) * c * w;
    }

    const float g = clamp01(result.grid_stability);

    float overall = 0.0f;
    if (b > 0.0f && k > 0.0f) {
        overall = clamp01(0.4f * b + 0.3f * k + 0.3f * g);
    } else if (b > 0.0f) {
        overall = 0.6f * b;
    } else if (k > 0.0f) {
        overall = 0.6f * k;
    }

    AnalysisConfidence confidence;
    confidence.flags = result.metadata.flags;
    if (b < 0.3f) confidence.flags.push_back(AnalysisFlag::LowBpmConfidence);
    if (k < 0.2f) confidence.flags.push_back(AnalysisFlag::WeakTonality);
    if (g < 0.3f) confidence.flags.push_back(AnalysisFlag::UnstableGrid);
    confidence.bpm_confidence = b;
    confidence.key_confidence = k;
    confidence.grid_confidence = g;
    confidence.overall_confidence = overall;

    kConfidenceLog.debug("Confidence scores: BPM={:.3f}, Key={:.3f}, Grid={:.3f}, Overall={:.3f}",
                         b, k, g, overall);
    return confidence;
}

}  // namespace zorvat_dsp::analysis
