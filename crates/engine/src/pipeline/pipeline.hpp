#pragma once
// `analyze_file` with its two outside stages passed in: the analysis package's tempo, grid and
// key, and the embedding. The engine's front door passes the real ones; tests pass stand-ins.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "lumbra_engine/analysis.hpp"
#include "lumbra_engine/error.hpp"
#include "zorvat_dsp/analysis/result.hpp"
#include "zorvat_dsp/config.hpp"
#include "zorvat_dsp/error.hpp"

namespace lumbra_engine::pipeline {

using AnalysisPackage = std::function<zorvat_dsp::Result<zorvat_dsp::analysis::AnalysisResult>(
    std::span<const float> window, std::uint32_t sample_rate, zorvat_dsp::AnalysisConfig config)>;

// The same package given the window's samples to keep: the per-file analysis hands them over once
// every other stage has read them, so the package's working copy is not a second copy.
using OwnedAnalysisPackage = std::function<zorvat_dsp::Result<zorvat_dsp::analysis::AnalysisResult>(
    std::vector<float>&& window, std::uint32_t sample_rate, zorvat_dsp::AnalysisConfig config)>;

// The embedding of the whole file; none when the models are unavailable or the embedder failed.
using EmbeddingStage =
    std::function<std::optional<Embedding>(std::span<const float> samples, std::uint32_t rate)>;

struct Stages {
    AnalysisPackage analyze;
    EmbeddingStage embed;
    OwnedAnalysisPackage analyze_owned = nullptr;  // used instead of `analyze` when given
};

Result<Analysis> analyze_file_with(const std::filesystem::path& path, const Stages& stages);

}  // namespace lumbra_engine::pipeline
