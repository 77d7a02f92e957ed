#include "lumbra_engine/analyze.hpp"

#include "lumbra_engine/embedder.hpp"
#include "pipeline/pipeline.hpp"
#include "zorvat_dsp/zorvat_dsp.hpp"

namespace lumbra_engine {

Result<Analysis> analyze_file(const std::filesystem::path& path) {
    return pipeline::analyze_file_with(
        path, {
                  .analyze =
                      [](std::span<const float> window, std::uint32_t rate,
                         zorvat_dsp::AnalysisConfig config) {
                          return zorvat_dsp::analyze_audio(window, rate, std::move(config));
                      },
                  .embed = embedding_if_available,
                  .analyze_owned =
                      [](std::vector<float>&& window, std::uint32_t rate,
                         zorvat_dsp::AnalysisConfig config) {
                          return zorvat_dsp::analyze_audio(std::move(window), rate,
                                                           std::move(config));
                      },
              });
}

}  // namespace lumbra_engine
