#pragma once
// The main tempo estimator: novelty curves of one magnitude spectrogram, their FFT and
// autocorrelation tempograms, candidate tempi from the tempogram peaks and their metrical
// relatives, scoring against the tempograms, and a fold of a too-fast winner to its half.
//
// Pure and thread-safe; the spectrogram is only read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/period/bpm_candidate.hpp"
#include "zorvat_dsp/features/period/tempogram_candidate.hpp"
#include "zorvat_dsp/features/period/tempogram_options.hpp"

namespace zorvat_dsp::features::period {

struct TempogramEstimate {
    // bpm: the chosen tempo; confidence: its margin over the runner-up, [0, 1];
    // method_agreement: how many of the two full-band primary estimates lie within 2 BPM.
    BpmEstimate estimate;
    std::vector<TempogramCandidate> candidates;  // every scored candidate, in score order
};

// `options` null: full-band variant only, with the fixed fallbacks.
Result<TempogramEstimate> estimate_bpm_tempogram_impl(
    std::span<const std::vector<float>> frames, std::uint32_t sample_rate, std::uint32_t hop_size,
    const TempogramOptions* options, float min_bpm, float max_bpm, float bpm_resolution);

Result<BpmEstimate> estimate_bpm_tempogram(std::span<const std::vector<float>> frames,
                                           std::uint32_t sample_rate, std::uint32_t hop_size,
                                           float min_bpm, float max_bpm, float bpm_resolution);

Result<BpmEstimate> estimate_bpm_tempogram_band_fusion(std::span<const std::vector<float>> frames,
                                                       std::uint32_t sample_rate,
                                                       std::uint32_t hop_size, float min_bpm,
                                                       float max_bpm, float bpm_resolution,
                                                       const TempogramOptions& options);

// The estimate and the first min(max_candidates, n) candidates.
Result<TempogramEstimate> estimate_bpm_tempogram_with_candidates(
    std::span<const std::vector<float>> frames, std::uint32_t sample_rate, std::uint32_t hop_size,
    float min_bpm, float max_bpm, float bpm_resolution, std::size_t max_candidates);

Result<TempogramEstimate> estimate_bpm_tempogram_with_candidates_band_fusion(
    std::span<const std::vector<float>> frames, std::uint32_t sample_rate, std::uint32_t hop_size,
    float min_bpm, float max_bpm, float bpm_resolution, std::size_t max_candidates,
    const TempogramOptions& options);

}  // namespace zorvat_dsp::features::period
