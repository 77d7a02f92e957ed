#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "features/onset/flux_pass.hpp"
#include "fft.hpp"
#include "lib/onset_lists.hpp"
#include "lib/tempo_decision.hpp"
#include "lib/tempogram_stage.hpp"
#include "zorvat_dsp/analysis/key_stage.hpp"
#include "zorvat_dsp/features/beat_tracking/beat_grid.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"
#include "zorvat_dsp/features/onset/energy_flux.hpp"
#include "zorvat_dsp/features/period/legacy_bpm.hpp"
#include "zorvat_dsp/log.hpp"
#include "zorvat_dsp/preprocessing/normalization.hpp"
#include "zorvat_dsp/preprocessing/silence.hpp"
#include "zorvat_dsp/zorvat_dsp.hpp"

namespace zorvat_dsp {
namespace {

using features::period::BpmEstimate;

constexpr log::Logger kAnalyzeAudioLog{"zorvat_dsp"};

// Zeroes NaN and infinite samples of the working copy; returns how many there were. Four samples
// are tested at a time by their exponent bits (all ones: infinite or NaN); only a group with one
// is gone through sample by sample.
std::size_t zero_non_finite(std::vector<float>& samples) {
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    std::size_t count = 0;
    const auto one_by_one = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (!std::isfinite(samples[i])) {
                samples[i] = 0.0f;
                ++count;
            }
        }
    };
    std::size_t i = 0;
    for (; i + 4 <= samples.size(); i += 4) {
        const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples.data() + i));
        const __m128i all_ones = _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent);
        if (_mm_movemask_epi8(all_ones) != 0) one_by_one(i, i + 4);
    }
    one_by_one(i, samples.size());
    return count;
}

// Whether the key stage makes its own spectrogram and cannot fall back to the shared one: the
// override is on and its frame size is one the FFT accepts.
bool key_stft_usable(const AnalysisConfig& c) {
    return c.key_stft_override &&
           std::max<std::size_t>(c.key_stft_frame_size, 256) <= fft::kMaxSize;
}

struct GridOutcome {
    features::beat_tracking::BeatGrid grid;
    float stability = 0.0f;
};

GridOutcome beat_grid(std::span<const std::uint64_t> beat_list, std::size_t energy_flux_count,
                      std::uint32_t sample_rate, const detail::FinalTempo& tempo) {
    if (!(tempo.bpm > 0.0f) || beat_list.size() < 2) {
        kAnalyzeAudioLog.debug("Skipping beat tracking: BPM={:.2f}, onsets={}", tempo.bpm,
                               energy_flux_count);
        return {};
    }
    std::vector<float> times;
    times.reserve(beat_list.size());
    for (const std::uint64_t p : beat_list) {
        times.push_back(static_cast<float>(static_cast<double>(p) / sample_rate));
    }
    auto grid = features::beat_tracking::generate_beat_grid(times, sample_rate, tempo.bpm,
                                                            tempo.confidence);
    if (!grid) {
        kAnalyzeAudioLog.warn("Beat tracking failed: {}, using empty grid", grid.error());
        return {};
    }
    kAnalyzeAudioLog.debug("Beat grid generated: {} beats, {} downbeats, stability={:.3f}",
                           grid->first.beats.size(), grid->first.downbeats.size(), grid->second);
    return {std::move(grid->first), grid->second};
}

}  // namespace

Result<AnalysisResult> analyze_audio(std::span<const float> samples, std::uint32_t sample_rate,
                                     AnalysisConfig config) {
    if (samples.empty()) return invalid_input("Empty audio samples");
    if (sample_rate == 0) return invalid_input("Invalid sample rate");
    return analyze_audio(std::vector<float>(samples.begin(), samples.end()), sample_rate,
                         std::move(config));
}

Result<AnalysisResult> analyze_audio(std::vector<float>&& samples, std::uint32_t sample_rate,
                                     AnalysisConfig config) {
    const auto started = std::chrono::steady_clock::now();
    kAnalyzeAudioLog.debug("Starting audio analysis: {} samples at {} Hz", samples.size(),
                           sample_rate);
    if (samples.empty()) return invalid_input("Empty audio samples");
    if (sample_rate == 0) return invalid_input("Invalid sample rate");

    std::vector<float> working = std::move(samples);
    if (const std::size_t bad = zero_non_finite(working); bad > 0) {
        kAnalyzeAudioLog.warn("Replaced {} non-finite samples with 0", bad);
    }

    if (config.enable_normalization) {
        const preprocessing::NormalizationParams params{-14.0f, 1.0f, config.normalization_method,
                                                        false};
        if (auto r = preprocessing::normalize(working, params, static_cast<float>(sample_rate));
            !r) {
            return std::unexpected(std::move(r.error()));
        }
    } else {
        kAnalyzeAudioLog.debug("Skipping normalization (enable_normalization=false)");
    }

    // The trimmed signal is a view of the working copy.
    std::span<const float> audio = working;
    if (config.enable_silence_trimming) {
        const preprocessing::SilenceParams params{config.frame_size, config.silence_threshold_db,
                                                  500};
        auto kept = preprocessing::detect_silence(working, sample_rate, params);
        if (!kept) return std::unexpected(std::move(kept.error()));
        audio = audio.subspan(kept->keep_start, kept->keep_end - kept->keep_start);
        if (audio.empty()) return processing_error("Audio is entirely silent after trimming");
    } else {
        kAnalyzeAudioLog.debug("Skipping silence trimming (enable_silence_trimming=false)");
    }
    const std::size_t n = audio.size();

    auto energy_flux = features::onset::detect_energy_flux_onsets(audio, config.frame_size,
                                                                  config.hop_size, -20.0f);
    if (!energy_flux) return std::unexpected(std::move(energy_flux.error()));
    kAnalyzeAudioLog.debug("Detected {} onsets using energy flux", energy_flux->size());
    const std::size_t energy_flux_count = energy_flux->size();

    // The shared spectrogram is kept whole only for the stages that need it so: the HPSS
    // detectors and a key stage without its own spectrogram. Otherwise its frames go to the onset
    // detectors and the tempogram as they are made, and it never exists whole.
    auto frame_count = features::chroma::stft_frame_count(n, config.frame_size, config.hop_size);
    if (!frame_count) return std::unexpected(std::move(frame_count.error()));
    const bool keep =
        config.enable_hpss_onsets || config.enable_percussive_fallback || !key_stft_usable(config);
    features::chroma::Spectrogram spectrogram;
    if (keep) {
        auto stft = features::chroma::compute_stft(audio, config.frame_size, config.hop_size);
        if (!stft) return std::unexpected(std::move(stft.error()));
        spectrogram = std::move(*stft);
    }
    const bool run_tempogram = !config.force_legacy_bpm && *frame_count > 0;

    features::onset::detail::FluxPass flux;
    bool streamed = false;
    // A failed transform ends the analysis, as it does when the spectrogram is kept.
    std::optional<AnalysisError> stream_error;
    const auto stream = [&](const std::function<void(std::span<const float>)>& push) {
        streamed = true;
        auto done = features::chroma::for_each_stft_frame(audio, config.frame_size, config.hop_size,
                                                          [&](std::span<const float> frame) {
                                                              flux.push(frame);
                                                              if (push) push(frame);
                                                          });
        if (!done) stream_error = done.error();
        return stream_error;
    };

    detail::TempogramOutcome tempogram;
    if (config.force_legacy_bpm) {
        kAnalyzeAudioLog.debug("Forcing legacy BPM estimation (force_legacy_bpm=true)");
    } else if (!run_tempogram) {
        kAnalyzeAudioLog.warn("Could not compute STFT for tempogram");
    } else {
        detail::SharedSpectrogram shared;
        if (keep) {
            shared.frames = spectrogram;
            shared.count = spectrogram.size();
        } else {
            shared.count = *frame_count;
            shared.bins = config.frame_size / 2 + 1;
            shared.feed = stream;
        }
        tempogram = detail::estimate_tempogram_tempo(audio, shared, sample_rate, config);
    }
    if (!keep && !streamed && config.enable_onset_consensus) stream(nullptr);
    if (stream_error) return std::unexpected(std::move(*stream_error));

    const detail::OnsetLists onsets =
        keep
            ? detail::choose_onsets(*energy_flux, spectrogram, n, sample_rate, config)
            : detail::choose_onsets(*energy_flux, *frame_count,
                                    flux.spectral_flux_onsets(config.onset_threshold_percentile),
                                    flux.hfc_onsets(sample_rate, config.onset_threshold_percentile),
                                    n, sample_rate, config);

    std::optional<BpmEstimate> legacy;
    if (onsets.legacy.size() >= 2) {
        std::optional<features::period::LegacyGuardrails> guardrails;
        if (config.enable_legacy_guardrails) {
            guardrails = features::period::LegacyGuardrails::from_config(config);
        }
        auto r = features::period::estimate_bpm_internal(
            onsets.legacy, sample_rate, config.hop_size, guardrails, config.min_bpm, config.max_bpm,
            config.bpm_resolution);
        if (!r) return std::unexpected(std::move(r.error()));
        legacy = *r;
    }

    const detail::FinalTempo tempo = detail::fuse_tempo(
        legacy, tempogram.estimate, config.force_legacy_bpm, config.enable_bpm_fusion);
    const bool tempo_failed = tempo.bpm == 0.0f;
    if (tempo_failed) {
        kAnalyzeAudioLog.warn("Could not estimate BPM: tempogram and legacy methods both failed");
    } else {
        kAnalyzeAudioLog.debug("Estimated BPM: {:.2f} (confidence: {:.3f})", tempo.bpm,
                               tempo.confidence);
    }

    GridOutcome grid = beat_grid(onsets.beats, energy_flux_count, sample_rate, tempo);

    auto key = analysis::run_key_stage(audio, sample_rate, config, spectrogram, grid.grid.beats);
    if (!key) return std::unexpected(std::move(key.error()));

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    AnalysisResult result;
    auto& meta = result.metadata;
    if (tempo_failed) {
        meta.warnings.emplace_back("BPM detection failed: insufficient onsets or estimation error");
    }
    if (grid.stability < 0.5f) {
        meta.warnings.push_back(fmt::format(
            "Low beat grid stability: {:.2f} (may indicate tempo variation)", grid.stability));
    }
    if (key->confidence < 0.3f) {
        meta.warnings.push_back(fmt::format(
            "Low key detection confidence: {:.2f} (may indicate ambiguous or atonal music)",
            key->confidence));
    }
    if (key->clarity < 0.2f) {
        meta.warnings.push_back(fmt::format(
            "Low key clarity: {:.2f} (track may be atonal or have weak tonality)", key->clarity));
        meta.flags.push_back(analysis::AnalysisFlag::WeakTonality);
    }
    meta.duration_seconds = static_cast<float>(static_cast<double>(n) / sample_rate);
    meta.sample_rate = sample_rate;
    meta.processing_time_ms = static_cast<float>(elapsed.count() * 1000.0);
    meta.onset_presence = energy_flux_count > 0 ? 1.0f : 0.0f;
    meta.tempogram_candidates = std::move(tempogram.candidates);
    meta.multires_triggered = tempogram.multires_triggered;
    meta.multires_used = tempogram.multires_used;
    meta.percussive_triggered = tempogram.percussive_triggered;
    meta.percussive_used = tempogram.percussive_used;

    result.bpm = tempo.bpm;
    result.bpm_confidence = tempo.confidence;
    result.beat_grid = std::move(grid.grid);
    result.grid_stability = grid.stability;
    result.key = key->key;
    result.key_confidence = key->confidence;
    result.key_clarity = key->clarity;

    if (log::enabled(log::Level::Debug)) {
        const analysis::AnalysisConfidence c = analysis::compute_confidence(result);
        kAnalyzeAudioLog.debug(
            "Analysis complete: BPM={:.2f} (conf={:.3f}), Key={} (conf={:.3f}), Overall "
            "confidence={:.3f}",
            result.bpm, c.bpm_confidence, result.key.debug(), c.key_confidence,
            c.overall_confidence);
    }
    return result;
}

}  // namespace zorvat_dsp
