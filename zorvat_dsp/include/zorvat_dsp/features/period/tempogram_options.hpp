#pragma once
// The settings of the tempogram estimator that the configuration can change. Each field copies
// the `AnalysisConfig` field of the same name. Without a record the estimator builds only the
// full-band variant with fixed fallbacks (radius 4, windows 16 and 5, weights 0.5/0.3/0.2).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvat_dsp/config.hpp"

namespace zorvat_dsp::features::period {

struct TempogramOptions {
    std::optional<std::uint32_t> debug_track_id;
    std::optional<float> debug_gt_bpm;
    std::size_t mel_bands = 40;
    std::size_t mel_max_filter_radius = 2;  // mel bands
    std::size_t novelty_local_mean_window = 16;
    std::size_t novelty_smooth_window = 5;
    std::size_t debug_top_candidates = 5;
    std::size_t superflux_max_filter_radius = 4;  // FFT bins
    float band_low_max_hz = 200.0f;
    float band_mid_max_hz = 2000.0f;
    float band_high_max_hz = 8000.0f;  // ≤ 0: up to Nyquist
    float band_weight_full = 0.4f;
    float band_weight_low = 0.25f;
    float band_weight_mid = 0.2f;
    float band_weight_high = 0.15f;
    float band_consensus_threshold = 0.25f;
    float band_consensus_bonus = 0.08f;
    float mel_fmin_hz = 30.0f;
    float mel_fmax_hz = 8000.0f;
    float mel_weight = 0.15f;
    float novelty_weight_superflux = 0.3f;
    float novelty_weight_energy_flux = 0.35f;
    float novelty_weight_hfc = 0.35f;
    bool enable_band_fusion = true;
    bool band_score_full_only = true;
    bool enable_mel_novelty = true;

    static TempogramOptions from_config(const AnalysisConfig& config);
};

}  // namespace zorvat_dsp::features::period
