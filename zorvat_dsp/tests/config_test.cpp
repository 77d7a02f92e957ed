#include "zorvat_dsp/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace zorvat_dsp {
namespace {

// Each field's default as its own text, so one table covers every type.
using Value =
    std::variant<bool, float, std::size_t, std::uint32_t, std::uint8_t, NormalizationMethod>;

#define FIELD(name, value) \
    { #name, Value(config.name), Value(value) }

TEST(AnalysisConfig, DefaultsOfEveryField) {
    const AnalysisConfig config = AnalysisConfig::defaults();
    using sz = std::size_t;
    struct Row {
        const char* field;
        Value actual;
        Value expected;
    };
    const Row rows[] = {
        FIELD(enable_normalization, true),
        FIELD(normalization_method, NormalizationMethod::Peak),
        FIELD(enable_silence_trimming, true),
        FIELD(silence_threshold_db, -40.0f),
        FIELD(frame_size, sz{2048}),
        FIELD(hop_size, sz{512}),
        FIELD(enable_onset_consensus, true),
        FIELD(enable_hpss_onsets, false),
        FIELD(onset_threshold_percentile, 0.8f),
        FIELD(hpss_margin, sz{10}),
        FIELD(onset_consensus_tolerance_ms, std::uint32_t{50}),
        FIELD(min_bpm, 40.0f),
        FIELD(max_bpm, 240.0f),
        FIELD(bpm_resolution, 1.0f),
        FIELD(force_legacy_bpm, false),
        FIELD(enable_legacy_guardrails, true),
        FIELD(legacy_preferred_min_bpm, 72.0f),
        FIELD(legacy_preferred_max_bpm, 168.0f),
        FIELD(legacy_soft_min_bpm, 60.0f),
        FIELD(legacy_soft_max_bpm, 210.0f),
        FIELD(legacy_preferred_multiplier, 1.3f),
        FIELD(legacy_soft_multiplier, 0.7f),
        FIELD(legacy_outside_multiplier, 0.01f),
        FIELD(enable_multires_escalation, true),
        FIELD(emit_tempogram_candidates, false),
        FIELD(tempogram_candidates_to_emit, sz{25}),
        FIELD(tempogram_candidate_limit, sz{10}),
        FIELD(enable_percussive_fallback, false),
        FIELD(enable_bpm_fusion, false),
        FIELD(novelty_local_mean_window, sz{16}),
        FIELD(novelty_smooth_window, sz{5}),
        FIELD(novelty_weight_superflux, 0.3f),
        FIELD(novelty_weight_energy_flux, 0.35f),
        FIELD(novelty_weight_hfc, 0.35f),
        FIELD(superflux_max_filter_radius, sz{4}),
        FIELD(enable_band_fusion, true),
        FIELD(band_score_full_only, true),
        FIELD(enable_mel_novelty, true),
        FIELD(band_low_max_hz, 200.0f),
        FIELD(band_mid_max_hz, 2000.0f),
        FIELD(band_high_max_hz, 8000.0f),
        FIELD(band_weight_full, 0.4f),
        FIELD(band_weight_low, 0.25f),
        FIELD(band_weight_mid, 0.2f),
        FIELD(band_weight_high, 0.15f),
        FIELD(band_consensus_threshold, 0.25f),
        FIELD(band_consensus_bonus, 0.08f),
        FIELD(mel_bands, sz{40}),
        FIELD(mel_max_filter_radius, sz{2}),
        FIELD(mel_fmin_hz, 30.0f),
        FIELD(mel_fmax_hz, 8000.0f),
        FIELD(mel_weight, 0.15f),
        FIELD(debug_top_candidates, sz{5}),
        FIELD(multires_weight_512, 0.45f),
        FIELD(multires_weight_256, 0.35f),
        FIELD(multires_weight_1024, 0.2f),
        FIELD(multires_debug_double_blend, 0.85f),
        FIELD(multires_anchor_share, 0.92f),
        FIELD(multires_ambiguity_margin, 0.08f),
        FIELD(multires_ambiguity_bonus, false),
        FIELD(key_stft_override, true),
        FIELD(key_stft_frame_size, sz{8192}),
        FIELD(key_stft_hop, sz{512}),
        FIELD(key_hpss_mask, false),
        FIELD(key_hpss_frame_step, sz{4}),
        FIELD(key_hpss_time_half_width, sz{8}),
        FIELD(key_hpss_freq_half_width, sz{8}),
        FIELD(key_hpss_mask_power, 2.0f),
        FIELD(key_harmonic_mask, true),
        FIELD(key_harmonic_mask_p, 2.0f),
        FIELD(key_time_smoothing, true),
        FIELD(key_time_margin, sz{12}),
        FIELD(key_log_frequency, false),
        FIELD(key_tuning_estimation, false),
        FIELD(tuning_frame_step, sz{20}),
        FIELD(tuning_peak_threshold, 0.35f),
        FIELD(tuning_max_semitones, 0.08f),
        FIELD(key_beat_synchronous, false),
        FIELD(chroma_soft_mapping, true),
        FIELD(chroma_sigma, 0.5f),
        FIELD(key_hpcp, true),
        FIELD(key_hpcp_bass_blend, false),
        FIELD(hpcp_max_peaks, sz{24}),
        FIELD(hpcp_harmonics, sz{4}),
        FIELD(hpcp_whitening, false),
        FIELD(hpcp_whitening_window, sz{31}),
        FIELD(hpcp_harmonic_decay, 0.6f),
        FIELD(hpcp_magnitude_power, 0.5f),
        FIELD(bass_min_hz, 55.0f),
        FIELD(bass_max_hz, 300.0f),
        FIELD(bass_blend_weight, 0.35f),
        FIELD(chroma_sharpening_power, 1.0f),
        FIELD(key_edge_trim, false),
        FIELD(key_edge_trim_fraction, 0.15f),
        FIELD(key_frame_weighting, true),
        FIELD(key_min_tonalness, 0.0f),
        FIELD(key_tonalness_exponent, 2.0f),
        FIELD(key_energy_exponent, 0.5f),
        FIELD(key_template_set, std::uint8_t{0}),
        FIELD(key_ensemble, false),
        FIELD(key_ensemble_weight_kk, 0.5f),
        FIELD(key_ensemble_weight_temperley, 0.5f),
        FIELD(key_multi_scale, false),
        FIELD(key_segment_hop, sz{60}),
        FIELD(key_segment_min_clarity, 0.2f),
        FIELD(key_windowed, true),
        FIELD(key_window_frames, sz{1024}),
        FIELD(key_window_hop_frames, sz{512}),
        FIELD(key_window_min_clarity, 0.2f),
        FIELD(key_mode_flip, false),
        FIELD(key_mode_flip_ratio, 0.6f),
        FIELD(key_mode_evidence_margin, 0.0f),
        FIELD(key_minor_leading_tone, false),
        FIELD(key_minor_leading_tone_boost, 0.2f),
    };
    // 119 fields: these 114 scalars plus the four-weight array, the two lists and the two
    // optional diagnostics checked below.
    EXPECT_EQ(std::size(rows), 114u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.actual.index(), row.expected.index()) << row.field << ": type";
        EXPECT_TRUE(row.actual == row.expected) << row.field;
    }

    EXPECT_EQ(config.onset_consensus_weights, (std::array{0.25f, 0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(config.key_segment_lengths, (std::vector<std::size_t>{120, 360, 720}));
    EXPECT_TRUE(config.key_segment_weights.empty());
    EXPECT_FALSE(config.debug_track_id.has_value());
    EXPECT_FALSE(config.debug_gt_bpm.has_value());
}

#undef FIELD

TEST(NormalizationMethod, ValuesAndNames) {
    EXPECT_EQ(static_cast<int>(NormalizationMethod::Peak), 0);
    EXPECT_EQ(static_cast<int>(NormalizationMethod::RMS), 1);
    EXPECT_EQ(static_cast<int>(NormalizationMethod::Loudness), 2);
    EXPECT_EQ(name(NormalizationMethod::Peak), "Peak");
    EXPECT_EQ(name(NormalizationMethod::RMS), "RMS");
    EXPECT_EQ(name(NormalizationMethod::Loudness), "Loudness");
}

}  // namespace
}  // namespace zorvat_dsp
