// Stand-in for the key stage until it lands: the default outcome.
#include "zorvat_dsp/analysis/key_stage.hpp"

namespace zorvat_dsp::analysis {

Result<KeyOutcome> run_key_stage(std::span<const float>, std::uint32_t, const AnalysisConfig&,
                                 const features::chroma::Spectrogram&, std::span<const float>) {
    return KeyOutcome{};
}

}  // namespace zorvat_dsp::analysis
