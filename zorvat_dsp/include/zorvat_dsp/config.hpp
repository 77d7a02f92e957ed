#pragma once
// Every setting of the analysis pipeline. The defaults are the member initialisers, so
// `AnalysisConfig{}` and `AnalysisConfig::defaults()` are the same record; `defaults()` exists as
// the named entry point callers start from before changing fields. A plain value type: copy it,
// change it, pass it by value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zorvat_dsp {

// Loudness normalisation mode (see preprocessing::normalization).
enum class NormalizationMethod : std::uint8_t { Peak = 0, RMS = 1, Loudness = 2 };

// "Peak", "RMS" or "Loudness".
std::string_view name(NormalizationMethod method);

struct AnalysisConfig {
    static AnalysisConfig defaults() { return AnalysisConfig{}; }

    // Input conditioning
    bool enable_normalization = true;
    NormalizationMethod normalization_method = NormalizationMethod::Peak;
    bool enable_silence_trimming = true;
    float silence_threshold_db = -40.0f;  // dB full scale; a frame at or below is silent
    std::size_t frame_size = 2048;        // samples
    std::size_t hop_size = 512;           // samples

    // Onsets
    bool enable_onset_consensus = true;
    bool enable_hpss_onsets = false;
    float onset_threshold_percentile = 0.8f;
    std::size_t hpss_margin = 10;
    // Energy flux, spectral flux, HFC, HPSS, in this order.
    std::array<float, 4> onset_consensus_weights = {0.25f, 0.25f, 0.25f, 0.25f};
    std::uint32_t onset_consensus_tolerance_ms = 50;

    // Tempo estimation
    float min_bpm = 40.0f;
    float max_bpm = 240.0f;
    float bpm_resolution = 1.0f;
    bool force_legacy_bpm = false;
    bool enable_legacy_guardrails = true;
    float legacy_preferred_min_bpm = 72.0f;
    float legacy_preferred_max_bpm = 168.0f;
    float legacy_soft_min_bpm = 60.0f;
    float legacy_soft_max_bpm = 210.0f;
    float legacy_preferred_multiplier = 1.3f;
    float legacy_soft_multiplier = 0.7f;
    float legacy_outside_multiplier = 0.01f;
    bool enable_multires_escalation = true;
    bool emit_tempogram_candidates = false;
    std::size_t tempogram_candidates_to_emit = 25;
    std::size_t tempogram_candidate_limit = 10;
    bool enable_percussive_fallback = false;
    bool enable_bpm_fusion = false;

    // Tempogram options
    std::size_t novelty_local_mean_window = 16;
    std::size_t novelty_smooth_window = 5;
    float novelty_weight_superflux = 0.3f;
    float novelty_weight_energy_flux = 0.35f;
    float novelty_weight_hfc = 0.35f;
    std::size_t superflux_max_filter_radius = 4;  // FFT bins
    bool enable_band_fusion = true;
    bool band_score_full_only = true;
    bool enable_mel_novelty = true;
    float band_low_max_hz = 200.0f;
    float band_mid_max_hz = 2000.0f;
    float band_high_max_hz = 8000.0f;
    float band_weight_full = 0.4f;
    float band_weight_low = 0.25f;
    float band_weight_mid = 0.2f;
    float band_weight_high = 0.15f;
    float band_consensus_threshold = 0.25f;
    float band_consensus_bonus = 0.08f;
    std::size_t mel_bands = 40;
    std::size_t mel_max_filter_radius = 2;  // mel bands
    float mel_fmin_hz = 30.0f;
    float mel_fmax_hz = 8000.0f;
    float mel_weight = 0.15f;
    std::size_t debug_top_candidates = 5;

    // Multi-resolution analysis
    float multires_weight_512 = 0.45f;
    float multires_weight_256 = 0.35f;
    float multires_weight_1024 = 0.2f;
    float multires_debug_double_blend = 0.85f;
    float multires_anchor_share = 0.92f;
    float multires_ambiguity_margin = 0.08f;
    bool multires_ambiguity_bonus = false;

    // Key spectrogram and chroma
    bool key_stft_override = true;
    std::size_t key_stft_frame_size = 8192;  // at least 256 is used
    std::size_t key_stft_hop = 512;          // at least 1 is used
    bool key_hpss_mask = false;
    std::size_t key_hpss_frame_step = 4;
    std::size_t key_hpss_time_half_width = 8;  // analysed frames
    std::size_t key_hpss_freq_half_width = 8;  // bins
    float key_hpss_mask_power = 2.0f;
    bool key_harmonic_mask = true;
    float key_harmonic_mask_p = 2.0f;
    bool key_time_smoothing = true;
    std::size_t key_time_margin = 12;  // frames
    bool key_log_frequency = false;
    bool key_tuning_estimation = false;
    std::size_t tuning_frame_step = 20;
    float tuning_peak_threshold = 0.35f;
    float tuning_max_semitones = 0.08f;
    bool key_beat_synchronous = false;
    bool chroma_soft_mapping = true;
    float chroma_sigma = 0.5f;  // semitones
    bool key_hpcp = true;
    bool key_hpcp_bass_blend = false;
    std::size_t hpcp_max_peaks = 24;
    std::size_t hpcp_harmonics = 4;
    bool hpcp_whitening = false;
    std::size_t hpcp_whitening_window = 31;  // bins
    float hpcp_harmonic_decay = 0.6f;
    float hpcp_magnitude_power = 0.5f;
    float bass_min_hz = 55.0f;
    float bass_max_hz = 300.0f;
    float bass_blend_weight = 0.35f;
    float chroma_sharpening_power = 1.0f;

    // Key frames and detection
    bool key_edge_trim = false;
    float key_edge_trim_fraction = 0.15f;
    bool key_frame_weighting = true;
    float key_min_tonalness = 0.0f;
    float key_tonalness_exponent = 2.0f;
    float key_energy_exponent = 0.5f;
    std::uint8_t key_template_set = 0;
    bool key_ensemble = false;
    float key_ensemble_weight_kk = 0.5f;
    float key_ensemble_weight_temperley = 0.5f;
    bool key_multi_scale = false;
    std::vector<std::size_t> key_segment_lengths = {120, 360, 720};  // chroma frames
    std::vector<float> key_segment_weights = {};
    std::size_t key_segment_hop = 60;  // chroma frames
    float key_segment_min_clarity = 0.2f;
    bool key_windowed = true;
    std::size_t key_window_frames = 1024;     // chroma frames
    std::size_t key_window_hop_frames = 512;  // chroma frames
    float key_window_min_clarity = 0.2f;
    bool key_mode_flip = false;
    float key_mode_flip_ratio = 0.6f;
    float key_mode_evidence_margin = 0.0f;
    bool key_minor_leading_tone = false;
    float key_minor_leading_tone_boost = 0.2f;

    // Diagnostics: dumps for this track go to standard error when present.
    std::optional<std::uint32_t> debug_track_id = std::nullopt;
    std::optional<float> debug_gt_bpm = std::nullopt;
};

}  // namespace zorvat_dsp
