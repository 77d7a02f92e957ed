#include "zorvat_dsp/analysis/key_stage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/key_frames.hpp"
#include "features/chroma/pitch.hpp"
#include "numeric.hpp"
#include "zorvat_dsp/features/chroma/beat_synchronous.hpp"
#include "zorvat_dsp/features/chroma/conditioning.hpp"
#include "zorvat_dsp/features/chroma/extractor.hpp"
#include "zorvat_dsp/features/chroma/log_frequency.hpp"
#include "zorvat_dsp/features/chroma/normalization.hpp"
#include "zorvat_dsp/features/chroma/smoothing.hpp"
#include "zorvat_dsp/features/chroma/tuning.hpp"
#include "zorvat_dsp/features/key/detector.hpp"
#include "zorvat_dsp/features/key/key_clarity.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::analysis {
namespace {

namespace chroma = features::chroma;
namespace key = features::key;

constexpr log::Logger kKeyStageLog{"zorvat_dsp::analysis::key_stage"};
constexpr std::int32_t kLogFrequencyBase = 31;  // semitone position of 100 Hz, rounded down
constexpr const char* kPitchLabels[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                          "F#", "G",  "G#", "A",  "A#", "B"};

void write_dump(std::uint32_t track_id, const KeyOutcome& outcome,
                const key::KeyDetectionResult& result,
                const std::vector<std::vector<float>>& vectors,
                const std::optional<std::vector<float>>& weights, float tuning,
                const AnalysisConfig& config) {
    const std::size_t m = vectors.size();
    const std::size_t used =
        weights ? static_cast<std::size_t>(std::count_if(weights->begin(), weights->end(),
                                                         [](float w) { return w > 0.0f; }))
                : m;
    std::string top;
    for (const auto& entry : result.top_keys) {
        if (!top.empty()) top += ", ";
        top += fmt::format("{}:{:.4f}", entry.key.name(), entry.score);
    }
    std::array<float, 12> classes{};
    for (std::size_t i = 0; i < m; ++i) {
        const float w = weights ? (*weights)[i] : 1.0f;
        if (!(w > 0.0f)) continue;
        for (std::size_t c = 0; c < 12; ++c) classes[c] += w * vectors[i][c];
    }
    std::array<std::size_t, 12> order{};
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return DescendingNanLast{}(classes[a], classes[b]);
    });
    std::string pitches;
    for (std::size_t i = 0; i < 6; ++i) {
        if (!pitches.empty()) pitches += ", ";
        pitches += fmt::format("{}:{:.3f}", kPitchLabels[order[i]], classes[order[i]]);
    }
    fmt::print(stderr, "\n=== DEBUG key (track_id={}) ===\n", track_id);
    fmt::print(stderr,
               "key={} conf={:.4f} clarity={:.4f} frames={} used_frames={} soft_mapping={} "
               "sigma={:.3f} harmonic_mask={} mask_p={:.2f} tuning={:.4f} time_smooth={} "
               "margin={} edge_trim={} trim_frac={:.2f}\n",
               outcome.key.name(), outcome.confidence, outcome.clarity, m, used,
               config.chroma_soft_mapping, config.chroma_sigma, config.key_harmonic_mask,
               config.key_harmonic_mask_p, tuning, config.key_time_smoothing,
               config.key_time_margin, config.key_edge_trim, config.key_edge_trim_fraction);
    fmt::print(stderr, "top_keys: {}\n", top);
    fmt::print(stderr, "top_pitch_classes(weighted): {}\n", pitches);
}

// Whether every step between the stage's own spectrogram and its pitch-class profiles works
// frame by frame or on a few frames around one: the harmonic time mask and the profiles.
bool streams(const AnalysisConfig& c, std::span<const float> beats) {
    return c.key_stft_override && !c.key_hpss_mask && c.key_harmonic_mask &&
           c.key_time_margin > 0 && !c.key_log_frequency && !c.key_tuning_estimation &&
           !(c.key_beat_synchronous && !beats.empty()) && c.key_hpcp && !c.key_hpcp_bass_blend;
}

// The stage's own spectrogram made, masked and reduced to profiles frame by frame, never whole
// (it would be the largest array of the analysis): the whole-spectrogram steps' values, bit for
// bit. Nothing when the spectrogram cannot be made; the whole way then reports why.
std::optional<chroma::ChromaWithEnergy> streamed_hpcp(std::span<const float> samples,
                                                      std::uint32_t sample_rate,
                                                      const AnalysisConfig& config) {
    const std::size_t key_frame = std::max<std::size_t>(config.key_stft_frame_size, 256);
    const std::size_t key_hop = std::max<std::size_t>(config.key_stft_hop, 1);
    const auto count = chroma::stft_frame_count(samples.size(), key_frame, key_hop);
    if (!count) return std::nullopt;
    chroma::ChromaWithEnergy out;
    out.chroma.reserve(*count);
    out.energy.reserve(*count);
    // Rows wait in fours for their energies, which are then summed side by side.
    std::vector<float> held[3];
    std::size_t holding = 0;
    const auto release = [&] {
        for (std::size_t h = 0; h < holding; ++h) {
            out.energy.push_back(chroma::detail::frame_energy(held[h]));
        }
        holding = 0;
    };
    chroma::StreamedHarmonicMask mask(
        *count, config.key_time_margin, config.key_harmonic_mask_p,
        [&](std::span<const float> row) {
            if (holding > 0 && held[0].size() != row.size()) release();
            if (holding < 3) {
                held[holding++].assign(row.begin(), row.end());
            } else {
                const float* const rows[4] = {held[0].data(), held[1].data(), held[2].data(),
                                              row.data()};
                float energies[4];
                chroma::detail::frame_energies4(rows, row.size(), energies);
                out.energy.insert(out.energy.end(), energies, energies + 4);
                holding = 0;
            }
            out.chroma.push_back(chroma::frame_hpcp(
                row, sample_rate, key_frame, config.hpcp_max_peaks, config.hpcp_harmonics,
                config.hpcp_whitening, config.chroma_sigma, 0.0f, config.hpcp_harmonic_decay,
                config.hpcp_magnitude_power, 100.0f, 5000.0f, config.hpcp_whitening_window));
        });
    const auto done = chroma::for_each_stft_frame(samples, key_frame, key_hop,
                                                  [&](std::span<const float> f) { mask.push(f); });
    if (!done) return std::nullopt;
    release();
    return out;
}

}  // namespace

Result<KeyOutcome> run_key_stage(std::span<const float> samples, std::uint32_t sample_rate,
                                 const AnalysisConfig& config,
                                 const features::chroma::Spectrogram& shared,
                                 std::span<const float> beats) {
    const KeyOutcome fallback;
    if (samples.size() < config.frame_size) {
        kKeyStageLog.debug(
            "Skipping key detection: insufficient samples (need at least {} samples)",
            config.frame_size);
        return fallback;
    }

    float tuning = 0.0f;
    Result<chroma::ChromaWithEnergy> extracted = chroma::ChromaWithEnergy{};
    std::optional<chroma::ChromaWithEnergy> streamed;
    if (streams(config, beats)) streamed = streamed_hpcp(samples, sample_rate, config);
    if (streamed) {
        extracted = std::move(*streamed);
    } else {
        // The key spectrogram. The shared one is only read, so it is used in place, not copied.
        chroma::Spectrogram owned;
        const chroma::Spectrogram* frames = &shared;
        std::size_t fft_size = config.frame_size;
        std::size_t hop = config.hop_size;
        if (config.key_stft_override) {
            const std::size_t key_frame = std::max<std::size_t>(config.key_stft_frame_size, 256);
            const std::size_t key_hop = std::max<std::size_t>(config.key_stft_hop, 1);
            auto stft = chroma::compute_stft(samples, key_frame, key_hop);
            if (stft) {
                owned = std::move(*stft);
                frames = &owned;
                fft_size = key_frame;
                hop = key_hop;
            } else {
                kKeyStageLog.warn("Key-only STFT override failed: {}, falling back to shared STFT",
                                  stft.error());
            }
        }
        const auto replace = [&](chroma::Spectrogram next) {
            owned = std::move(next);
            frames = &owned;
        };

        if (!frames->empty()) {
            if (config.key_hpss_mask) {
                auto masked = chroma::harmonic_spectrogram_hpss_median_mask(
                    *frames, sample_rate, fft_size, config.key_hpss_frame_step,
                    config.key_hpss_time_half_width, config.key_hpss_freq_half_width, 100.0f,
                    5000.0f, config.key_hpss_mask_power);
                if (masked) {
                    replace(std::move(*masked));
                } else {
                    kKeyStageLog.warn("Key HPSS harmonic mask failed: {}, falling back",
                                      masked.error());
                }
            } else if (config.key_harmonic_mask && frames == &owned) {
                // The stage's own spectrogram is masked where it lies.
                if (auto done = chroma::apply_harmonic_time_mask(owned, config.key_time_margin,
                                                                 config.key_harmonic_mask_p);
                    !done) {
                    kKeyStageLog.warn("Key harmonic mask failed: {}, falling back", done.error());
                }
            } else if (config.key_harmonic_mask) {
                auto masked = chroma::harmonic_spectrogram_time_mask(
                    *frames, config.key_time_margin, config.key_harmonic_mask_p);
                if (masked) {
                    replace(std::move(*masked));
                } else {
                    kKeyStageLog.warn("Key harmonic mask failed: {}, falling back", masked.error());
                }
            } else if (config.key_time_smoothing) {
                auto smoothed = chroma::smooth_spectrogram_time(*frames, config.key_time_margin);
                if (smoothed) {
                    replace(std::move(*smoothed));
                } else {
                    kKeyStageLog.warn(
                        "Key spectrogram time smoothing failed: {}, using raw spectrogram",
                        smoothed.error());
                }
            }
        }

        std::optional<chroma::Spectrogram> log_frames;
        if (config.key_log_frequency && !frames->empty()) {
            auto converted = chroma::convert_linear_to_log_frequency_spectrogram(
                *frames, sample_rate, fft_size, 100.0f, 5000.0f);
            if (converted) {
                log_frames = std::move(*converted);
            } else {
                kKeyStageLog.warn("Key log-frequency conversion failed: {}, falling back to linear",
                                  converted.error());
            }
        }

        if (config.key_tuning_estimation && !frames->empty() && !log_frames) {
            auto estimate = chroma::estimate_tuning_offset_semitones_from_spectrogram(
                *frames, sample_rate, fft_size, config.tuning_frame_step, 80.0f, 2000.0f,
                config.tuning_peak_threshold);
            if (estimate) {
                const float limit = std::fabs(config.tuning_max_semitones);
                tuning = std::clamp(*estimate, -limit, limit);
            } else {
                kKeyStageLog.warn("Key tuning estimation failed: {}", estimate.error());
            }
        }

        if (config.key_beat_synchronous && !beats.empty() && !log_frames) {
            extracted = chroma::extract_beat_synchronous_chroma(*frames, sample_rate, fft_size, hop,
                                                                beats, config.chroma_soft_mapping,
                                                                config.chroma_sigma, tuning);
        } else if (log_frames) {
            chroma::ChromaWithEnergy out;
            out.chroma = chroma::extract_chroma_from_log_frequency_spectrogram(*log_frames,
                                                                               kLogFrequencyBase);
            for (const auto& frame : *log_frames) {
                double sum = 0.0;
                for (const float v : frame) sum += static_cast<double>(v) * v;
                out.energy.push_back(static_cast<float>(sum));
            }
            extracted = std::move(out);
        } else if (config.key_hpcp && config.key_hpcp_bass_blend) {
            extracted =
                chroma::extract_hpcp_bass_blend_from_spectrogram_with_options_and_energy_tuned(
                    *frames, sample_rate, fft_size, config.hpcp_max_peaks, config.hpcp_harmonics,
                    config.hpcp_whitening, config.hpcp_whitening_window, config.chroma_sigma,
                    tuning, config.hpcp_harmonic_decay, config.hpcp_magnitude_power,
                    config.bass_min_hz, config.bass_max_hz, config.bass_blend_weight);
        } else if (config.key_hpcp) {
            extracted = chroma::extract_hpcp_from_spectrogram_with_options_and_energy_tuned(
                *frames, sample_rate, fft_size, config.hpcp_max_peaks, config.hpcp_harmonics,
                config.hpcp_whitening, config.hpcp_whitening_window, config.chroma_sigma, tuning,
                config.hpcp_harmonic_decay, config.hpcp_magnitude_power);
        } else {
            const float offset =
                config.key_tuning_estimation && std::fabs(tuning) > 1e-6f ? tuning : 0.0f;
            extracted = chroma::extract_chroma_from_spectrogram_with_options_and_energy_tuned(
                *frames, sample_rate, fft_size, config.chroma_soft_mapping, config.chroma_sigma,
                offset);
        }
    }
    if (!extracted) {
        kKeyStageLog.warn("Chroma extraction failed: {}, using default key", extracted.error());
        return fallback;
    }
    std::vector<std::vector<float>> vectors = std::move(extracted->chroma);
    std::vector<float> energy = std::move(extracted->energy);

    if (config.chroma_sharpening_power > 1.0f) {
        for (auto& v : vectors) v = chroma::sharpen_chroma(v, config.chroma_sharpening_power);
        kKeyStageLog.debug("Applied chroma sharpening with power {:.2f}",
                           config.chroma_sharpening_power);
    }
    if (vectors.size() > 5) vectors = chroma::smooth_chroma(vectors, 5);

    if (config.key_edge_trim && vectors.size() == energy.size()) {
        if (const auto range =
                detail::edge_trim_range(vectors.size(), config.key_edge_trim_fraction)) {
            const auto [s, e] = *range;
            vectors =
                std::vector<std::vector<float>>(vectors.begin() + static_cast<std::ptrdiff_t>(s),
                                                vectors.begin() + static_cast<std::ptrdiff_t>(e));
            energy = std::vector<float>(energy.begin() + static_cast<std::ptrdiff_t>(s),
                                        energy.begin() + static_cast<std::ptrdiff_t>(e));
        }
    }
    const std::size_t m = vectors.size();

    std::optional<std::vector<float>> weights;
    if (config.key_frame_weighting && m > 0 && m == energy.size()) {
        weights = detail::key_frame_weights(vectors, energy, config);
    }
    const auto weights_of = [&](std::size_t start, std::size_t count) -> key::FrameWeights {
        if (!weights) return std::nullopt;
        return std::span<const float>(*weights).subspan(start, count);
    };

    Result<key::KeyDetectionResult> detected = key::KeyDetectionResult{};
    if (config.key_ensemble) {
        detected =
            key::detect_key_ensemble(vectors, weights_of(0, m), config.key_ensemble_weight_kk,
                                     config.key_ensemble_weight_temperley);
    } else {
        const auto templates = key::KeyTemplates::new_with_template_set(config.key_template_set);
        const bool heuristic = config.key_mode_flip || config.key_minor_leading_tone;
        const float flip_ratio = config.key_mode_flip ? config.key_mode_flip_ratio : 0.0f;
        const auto single = [&](const key::Chroma& part, key::FrameWeights part_weights) {
            if (heuristic) {
                return key::detect_key_weighted_mode_heuristic(
                    part, templates, part_weights, config.key_minor_leading_tone,
                    config.key_mode_evidence_margin, flip_ratio,
                    config.key_minor_leading_tone_boost);
            }
            return key::detect_key_weighted(part, templates, part_weights);
        };

        const auto& lengths = config.key_segment_lengths;
        const std::size_t window = config.key_window_frames;
        if (config.key_multi_scale && !lengths.empty() &&
            m >= *std::min_element(lengths.begin(), lengths.end())) {
            std::optional<std::span<const float>> segment_weights;
            if (!config.key_segment_weights.empty()) segment_weights = config.key_segment_weights;
            detected = key::detect_key_multi_scale(
                vectors, templates, weights_of(0, m), lengths,
                std::max<std::size_t>(config.key_segment_hop, 1),
                std::clamp(config.key_segment_min_clarity, 0.0f, 1.0f),
                config.key_mode_evidence_margin, flip_ratio, config.key_minor_leading_tone_boost,
                segment_weights, config.key_mode_flip, config.key_minor_leading_tone);
        } else if (config.key_windowed && window >= 120 && m >= window &&
                   config.key_window_hop_frames > 0) {
            const std::size_t step = std::min(window, config.key_window_hop_frames);
            const float threshold = std::clamp(config.key_window_min_clarity, 0.0f, 1.0f);
            const std::vector<key::Key> keys = key::all_keys();
            std::vector<key::ScoreEntry> table;
            for (const auto& k : keys) table.push_back({k, 0.0f});
            bool counted = false;
            key::Chroma part;
            for (std::size_t s = 0; window <= m - s; s += step) {
                part.assign(vectors.begin() + static_cast<std::ptrdiff_t>(s),
                            vectors.begin() + static_cast<std::ptrdiff_t>(s + window));
                auto result = single(part, weights_of(s, window));
                if (!result) return std::unexpected(std::move(result.error()));
                const float clarity = key::compute_key_clarity(result->scores);
                if (clarity >= threshold) {
                    counted = true;
                    for (const auto& entry : result->scores) {
                        table[key::key_index(entry.key)].score += clarity * entry.score;
                    }
                }
                if (m - s < step) break;
            }
            if (!counted) {
                detected = single(vectors, weights_of(0, m));
            } else {
                key::sort_scores(table);
                key::KeyDetectionResult voted;
                voted.key = table[0].key;
                voted.confidence = key::margin_confidence(table[0].score, table[1].score);
                voted.top_keys.assign(table.begin(), table.begin() + 3);
                voted.scores = std::move(table);
                detected = std::move(voted);
            }
        } else {
            detected = single(vectors, weights_of(0, m));
        }
    }
    if (!detected) {
        kKeyStageLog.warn("Key detection failed: {}, using default", detected.error());
        return fallback;
    }

    KeyOutcome outcome{detected->key, detected->confidence,
                       key::compute_key_clarity(detected->scores)};
    kKeyStageLog.debug("Detected key: {}, confidence: {:.3f}, clarity: {:.3f}", outcome.key.debug(),
                       outcome.confidence, outcome.clarity);
    if (config.debug_track_id) {
        write_dump(*config.debug_track_id, outcome, *detected, vectors, weights, tuning, config);
    }
    return outcome;
}

}  // namespace zorvat_dsp::analysis
