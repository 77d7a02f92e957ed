#pragma once
// Level normalisation of mono f32 samples (full scale ±1.0) by peak, RMS or a simple loudness
// measure. A pure function on its arguments; safe to call from any thread.

#include <optional>
#include <span>

#include "zorvat_dsp/config.hpp"
#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp::preprocessing {

struct NormalizationParams {
    float target_loudness = -14.0f;  // LUFS (loudness mode); RMS mode derives its target from it
    float headroom_db = 1.0f;        // below full scale
    NormalizationMethod method = NormalizationMethod::Peak;
    // Off: the output's level is not measured and rms_db is NaN in the peak and loudness modes
    // (the analysis needs only the scaled samples; the measure is a pass over the whole track).
    bool measure_output = true;
};

struct NormalizationResult {
    std::optional<float> loudness_lufs;  // only when loudness mode measured one
    float peak_db = 0.0f;                // of the input; -inf for silent input
    float rms_db = 0.0f;   // of the output (peak, loudness) or the input (RMS); -inf when silent
    float gain_db = 0.0f;  // applied; 0 when nothing was applied

    bool operator==(const NormalizationResult&) const = default;
};

// Scales `samples` in place. On error (`InvalidInput`) the samples are left unchanged. Silent input
// is not an error: a warning is logged and nothing changes.
Result<NormalizationResult> normalize(std::span<float> samples, const NormalizationParams& params,
                                      float sample_rate);

}  // namespace zorvat_dsp::preprocessing
