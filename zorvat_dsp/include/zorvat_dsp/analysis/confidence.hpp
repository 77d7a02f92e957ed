#pragma once
// Confidence scoring of a finished analysis: four values in [0, 1] and the quality flags. A pure
// function; safe to call from any thread.

#include <vector>

#include "zorvat_dsp/analysis/result.hpp"

namespace zorvat_dsp::analysis {

struct AnalysisConfidence {
    std::vector<AnalysisFlag> flags;  // the result's own flags, then those raised here
    float bpm_confidence = 0.0f;
    float key_confidence = 0.0f;
    float grid_confidence = 0.0f;
    float overall_confidence = 0.0f;

    bool operator==(const AnalysisConfidence&) const = default;
};

// Never fails; reads `result` only.
AnalysisConfidence compute_confidence(const AnalysisResult& result);

}  // namespace zorvat_dsp::analysis
