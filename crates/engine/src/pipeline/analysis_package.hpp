#pragma once
// The analysis package's entry point, declared here until the package's own header exports it;
// only src/analyze_file.cpp calls it.

#include <cstdint>
#include <span>

#include "zorvat_dsp/analysis/result.hpp"
#include "zorvat_dsp/config.hpp"
#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp {

Result<analysis::AnalysisResult> analyze_audio(std::span<const float> samples,
                                               std::uint32_t sample_rate, AnalysisConfig config);

}  // namespace zorvat_dsp
