#pragma once
// The key stage of the pipeline: working samples to the track's key, key confidence and key
// clarity. Pure function of its arguments (logging aside); safe to call from any thread.

#include <cstdint>
#include <span>

#include "zorvat_dsp/analysis/result.hpp"
#include "zorvat_dsp/config.hpp"
#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/beat_tracking/beat_grid.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"

namespace zorvat_dsp::analysis {

struct KeyOutcome {
    Key key = kDefaultKey;
    float confidence = 0.0f;
    float clarity = 0.0f;

    bool operator==(const KeyOutcome&) const = default;
};

// `samples` are the normalised, trimmed working samples; `shared` is the pipeline's spectrogram
// taken with `frame_size` and `hop_size` (used when the key-only STFT is off or fails); `beats`
// are the beat grid's beat times in seconds (empty without a grid). Every failing step is logged
// and falls back (ultimately to C major with confidence and clarity 0); the only error returned
// is one of the detector inside the windowed vote.
Result<KeyOutcome> run_key_stage(std::span<const float> samples, std::uint32_t sample_rate,
                                 const AnalysisConfig& config,
                                 const features::chroma::Spectrogram& shared,
                                 std::span<const float> beats);

// The same with the beats of a grid.
inline Result<KeyOutcome> run_key_stage(std::span<const float> samples, std::uint32_t sample_rate,
                                        const AnalysisConfig& config,
                                        const features::chroma::Spectrogram& shared,
                                        const features::beat_tracking::BeatGrid& grid) {
    return run_key_stage(samples, sample_rate, config, shared, grid.beats);
}

}  // namespace zorvat_dsp::analysis
