#pragma once
// The tempogram tempo estimate of the pipeline: one of three estimator paths on the shared
// spectrogram, and on the default path the ambiguity test with its escalation to the
// multi-resolution estimator and the percussive fallback. Failures are logged, never returned.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "features/period/tempogram_pass.hpp"
#include "zorvat_dsp/config.hpp"
#include "zorvat_dsp/features/period/bpm_candidate.hpp"
#include "zorvat_dsp/features/period/tempogram_candidate.hpp"

namespace zorvat_dsp::detail {

struct TempogramOutcome {
    std::optional<features::period::BpmEstimate> estimate;  // none when every path failed
    // For the result's metadata: present only as the configuration asks.
    std::optional<std::vector<features::period::TempogramCandidate>> candidates;
    std::optional<bool> multires_triggered;
    std::optional<bool> multires_used;
    std::optional<bool> percussive_triggered;
    std::optional<bool> percussive_used;
};

// The shared spectrogram: kept whole (`feed` empty), or made frame by frame by `feed`, which is
// then called at most once. The percussive fallback needs it kept.
struct SharedSpectrogram {
    std::span<const std::vector<float>> frames;  // when kept
    std::size_t count = 0;                       // frames
    std::size_t bins = 0;
    features::period::detail::FrameFeed feed;
};

// `samples` are the working samples (for the multi-resolution analysis); the shared spectrogram
// must have frames.
TempogramOutcome estimate_tempogram_tempo(std::span<const float> samples,
                                          const SharedSpectrogram& spectrogram,
                                          std::uint32_t sample_rate, const AnalysisConfig& config);

}  // namespace zorvat_dsp::detail
