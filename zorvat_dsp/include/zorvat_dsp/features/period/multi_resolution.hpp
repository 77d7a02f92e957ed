#pragma once
// The multi-resolution tempo estimator: the tempogram estimator on spectrograms at hops 256, 512
// and 1024, each hop-512 candidate T weighed against 2T and T/2 by how strongly each resolution
// supports them, then octave folds and a beat-alignment check of triplet-family tempi.
//
// Pure and thread-safe. Runs the single-resolution estimator three times; only the hop-512
// spectrogram is kept while the others are analysed.

#include <cstddef>
#include <cstdint>
#include <span>

#include "zorvat_dsp/error.hpp"
#include "zorvat_dsp/features/period/tempogram.hpp"
#include "zorvat_dsp/features/period/tempogram_options.hpp"

namespace zorvat_dsp::features::period {

struct MultiResolutionParams {
    std::size_t frame_size = 2048;
    std::size_t candidates_to_emit = 25;
    bool ambiguity_bonus = false;
    float min_bpm = 40.0f;
    float max_bpm = 240.0f;
    float bpm_resolution = 1.0f;
    float weight_512 = 0.45f;
    float weight_256 = 0.35f;
    float weight_1024 = 0.2f;
    float debug_blend = 0.85f;  // ground-truth diagnostics only
    float anchor_share = 0.92f;
    float ambiguity_margin = 0.08f;

    // The configuration's frame_size, tempogram_candidates_to_emit, multires_* and BPM fields.
    static MultiResolutionParams from_config(const AnalysisConfig& config);
};

// The estimate (method_agreement: how many of the three resolutions support the final tempo) and
// the hop-512 candidates with their selected flags set for the final tempo. `options` may be null;
// when present it is passed to the estimator (if it asks for bands, mel or a bonus) and enables
// the triplet-family check. With a `debug_track_id` it also writes a dump to standard error.
Result<TempogramEstimate> multi_resolution_tempogram_from_samples(
    std::span<const float> samples, std::uint32_t sample_rate, const MultiResolutionParams& params,
    const TempogramOptions* options);

}  // namespace zorvat_dsp::features::period
