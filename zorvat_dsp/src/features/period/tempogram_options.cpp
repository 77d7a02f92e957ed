#include "zorvat_dsp/features/period/tempogram_options.hpp"

namespace zorvat_dsp::features::period {

TempogramOptions TempogramOptions::from_config(const AnalysisConfig& c) {
    return {
        .debug_track_id = c.debug_track_id,
        .debug_gt_bpm = c.debug_gt_bpm,
        .mel_bands = c.mel_bands,
        .mel_max_filter_radius = c.mel_max_filter_radius,
        .novelty_local_mean_window = c.novelty_local_mean_window,
        .novelty_smooth_window = c.novelty_smooth_window,
        .debug_top_candidates = c.debug_top_candidates,
        .superflux_max_filter_radius = c.superflux_max_filter_radius,
        .band_low_max_hz = c.band_low_max_hz,
        .band_mid_max_hz = c.band_mid_max_hz,
        .band_high_max_hz = c.band_high_max_hz,
        .band_weight_full = c.band_weight_full,
        .band_weight_low = c.band_weight_low,
        .band_weight_mid = c.band_weight_mid,
        .band_weight_high = c.band_weight_high,
        .band_consensus_threshold = c.band_consensus_threshold,
        .band_consensus_bonus = c.band_consensus_bonus,
        .mel_fmin_hz = c.mel_fmin_hz,
        .mel_fmax_hz = c.mel_fmax_hz,
        .mel_weight = c.mel_weight,
        .novelty_weight_superflux = c.novelty_weight_superflux,
        .novelty_weight_energy_flux = c.novelty_weight_energy_flux,
        .novelty_weight_hfc = c.novelty_weight_hfc,
        .enable_band_fusion = c.enable_band_fusion,
        .band_score_full_only = c.band_score_full_only,
        .enable_mel_novelty = c.enable_mel_novelty,
    };
}

}  // namespace zorvat_dsp::features::period
