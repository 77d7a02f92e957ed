#include "zorvat_dsp/features/period/tempogram.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "features/onset/frame_checks.hpp"
#include "features/period/novelty_pass.hpp"
#include "features/period/octave_fold.hpp"
#include "features/period/size_cast.hpp"
#include "features/period/tempogram_pass.hpp"
#include "numeric.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"
#include "zorvat_dsp/features/period/novelty.hpp"
#include "zorvat_dsp/features/period/tempogram_autocorr.hpp"
#include "zorvat_dsp/features/period/tempogram_fft.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::period {

namespace {

constexpr log::Logger kTempogramLog{"zorvat_dsp::features::period::tempogram"};

struct Variant {
    std::string label;
    Tempogram fft;
    Tempogram autocorr;
    float weight;
    float fft_max;
    float autocorr_max;
};

float top_value(const Tempogram& tempogram) {
    return tempogram.empty() ? 1.0f : std::fmax(tempogram.front().value, 1e-12f);
}

Variant make_variant(std::string label, Tempogram fft, Tempogram autocorr, float weight) {
    const float fft_max = top_value(fft);
    const float autocorr_max = top_value(autocorr);
    return {std::move(label), std::move(fft), std::move(autocorr), weight, fft_max, autocorr_max};
}

struct Primary {
    float bpm = 0.0f;
    float confidence = 0.0f;
};

Primary primary_of(const Tempogram& tempogram) {
    if (tempogram.empty()) return {};
    if (tempogram.size() == 1) return {tempogram[0].bpm, 0.5f};
    const float top = tempogram[0].value;
    const float second = tempogram[1].value;
    const float confidence =
        top > 1e-10f ? std::min(std::max(top - second, 0.0f) / top, 1.0f) : 0.0f;
    return {tempogram[0].bpm, confidence};
}

// The value of the entry nearest to `bpm` within `tolerance` (the first on ties), else 0.
float match(const Tempogram& tempogram, float bpm, float tolerance) {
    float best_distance = 0.0f;
    float value = 0.0f;
    bool found = false;
    for (const TempogramEntry& entry : tempogram) {
        const float distance = std::fabs(entry.bpm - bpm);
        if (distance <= tolerance && (!found || distance < best_distance)) {
            best_distance = distance;
            value = entry.value;
            found = true;
        }
    }
    return value;
}

struct CurveSettings {
    std::size_t radius = 4;
    std::size_t local_mean = 16;
    std::size_t smooth = 5;
    float w_superflux = 0.5f;
    float w_energy = 0.3f;
    float w_hfc = 0.2f;
};

struct Tempograms {
    Tempogram fft;
    Tempogram autocorr;
};

Result<Tempograms> tempograms_of(const std::vector<float>& curve, std::uint32_t sample_rate,
                                 std::uint32_t hop_size, float min_bpm, float max_bpm,
                                 float resolution) {
    auto fft = fft_tempogram(curve, sample_rate, hop_size, min_bpm, max_bpm);
    if (!fft) return std::unexpected(std::move(fft.error()));
    auto autocorr =
        autocorrelation_tempogram(curve, sample_rate, hop_size, min_bpm, max_bpm, resolution);
    if (!autocorr) return std::unexpected(std::move(autocorr.error()));
    return Tempograms{std::move(*fft), std::move(*autocorr)};
}

// Nearest bin of a frequency, or none when the frequency or bin width is unusable.
std::optional<std::size_t> bin_of(float hz, float bin_width) {
    if (!(std::isfinite(hz) && hz > 0.0f && std::isfinite(bin_width) && bin_width > 0.0f)) {
        return std::nullopt;
    }
    return detail::nearest_size(hz / bin_width);
}

std::string join(const std::vector<const Variant*>& variants) {
    std::string out;
    for (const Variant* v : variants) {
        if (!out.empty()) out += '+';
        out += v->label;
    }
    return out;
}

}  // namespace

namespace detail {

std::size_t fold_octave(std::span<const TempogramCandidate> scored, float min_bpm, float max_bpm) {
    const TempogramCandidate& top = scored.front();
    if (!(top.bpm > 180.0f)) return 0;
    const float half = top.bpm * 0.5f;
    if (!(half >= min_bpm && half <= max_bpm)) return 0;
    for (std::size_t i = 0; i < scored.size(); ++i) {
        const TempogramCandidate& h = scored[i];
        if (!(std::fabs(h.bpm - half) < 0.75f)) continue;
        constexpr float kEpsilon = 1e-6f;
        const float ratio_autocorr = (top.autocorr_norm + kEpsilon) / (h.autocorr_norm + kEpsilon);
        const float ratio_fft = (top.fft_norm + kEpsilon) / (h.fft_norm + kEpsilon);
        if (ratio_autocorr > 2.0f && ratio_fft > 2.0f) return 0;
        kTempogramLog.debug(
            "Tempo-octave fold applied: {:.2f} -> {:.2f} (scores: high={:.3f}, "
            "half={:.3f}, ratios: autocorr={:.2f}, fft={:.2f})",
            top.bpm, h.bpm, top.score, h.score, ratio_autocorr, ratio_fft);
        return i;
    }
    return 0;
}

}  // namespace detail

Result<TempogramEstimate> estimate_bpm_tempogram_impl(
    std::span<const std::vector<float>> frames, std::uint32_t sample_rate, std::uint32_t hop_size,
    const TempogramOptions* options, float min_bpm, float max_bpm, float bpm_resolution) {
    auto pass = detail::tempogram_pass(frames, sample_rate, hop_size, options, min_bpm, max_bpm,
                                       bpm_resolution);
    if (!pass) return std::unexpected(std::move(pass.error()));
    return std::move(pass->estimate);
}

namespace {

struct Band {
    const char* label;
    std::size_t lo;
    std::size_t hi;
    float weight;
};

// The sub-bands of band fusion that give a curve: at least two bins and a positive weight.
std::vector<Band> used_bands(std::size_t bins, std::uint32_t sample_rate,
                             const TempogramOptions& options) {
    const std::size_t fft_size = std::max<std::size_t>(2 * (bins - 1), 2);
    const float bin_width = static_cast<float>(sample_rate) / static_cast<float>(fft_size);
    const std::size_t last_bin = bins - 1;
    const std::size_t start = bins == 1 ? 0 : 1;
    const auto low_bin = bin_of(options.band_low_max_hz, bin_width);
    const std::size_t low_end = low_bin ? std::max(start, std::min(*low_bin, last_bin)) : start;
    const std::size_t mid_end = std::max(
        std::min(bin_of(options.band_mid_max_hz, bin_width).value_or(0), last_bin), low_end + 1);
    const std::size_t high_end =
        options.band_high_max_hz > 0.0f
            ? std::min(bins,
                       std::max(std::min(bin_of(options.band_high_max_hz, bin_width).value_or(0),
                                         last_bin),
                                mid_end + 1))
            : bins;
    const Band all[] = {{"low", start, low_end, options.band_weight_low},
                        {"mid", low_end, mid_end, options.band_weight_mid},
                        {"high", mid_end, high_end, options.band_weight_high}};
    std::vector<Band> out;
    for (Band band : all) {
        band.lo = std::min(band.lo, bins);
        band.hi = std::min(band.hi, bins);
        if (band.hi <= band.lo + 1 || !(std::isfinite(band.weight) && band.weight > 0.0f)) {
            continue;
        }
        out.push_back(band);
    }
    return out;
}

// Frames for a pass: how many, of how many bins, and what pushes them into it.
struct FrameSource {
    std::size_t count = 0;
    std::size_t bins = 0;
    std::function<std::optional<AnalysisError>(detail::NoveltyPass&)> feed;
};

// One estimate's novelty pass with what its scoring needs. Made in place and never moved: the
// pass's plan points at the mel bank.
struct PassState {
    CurveSettings settings;
    std::vector<Band> bands;
    bool mel = false;
    std::size_t bins = 0;
    detail::MelBank bank;
    std::optional<detail::NoveltyPass> pass;
};

Result<std::unique_ptr<PassState>> begin_pass(std::size_t count, std::size_t bins,
                                              std::uint32_t sample_rate, std::uint32_t hop_size,
                                              const TempogramOptions* options, float min_bpm,
                                              float max_bpm) {
    kTempogramLog.debug(
        "Estimating BPM using tempogram: {} frames, sample_rate={}, hop_size={}, BPM "
        "range=[{:.1f}, {:.1f}]",
        count, sample_rate, hop_size, min_bpm, max_bpm);
    if (count == 0 || bins == 0) return invalid_input("Empty magnitude frames");
    // The HFC curve's check, which comes before any curve is used.
    if (sample_rate == 0) return invalid_input("Sample rate must be > 0");

    auto state = std::make_unique<PassState>();
    state->bins = bins;
    CurveSettings& settings = state->settings;
    if (options) {
        settings = {options->superflux_max_filter_radius, options->novelty_local_mean_window,
                    options->novelty_smooth_window,       options->novelty_weight_superflux,
                    options->novelty_weight_energy_flux,  options->novelty_weight_hfc};
    }
    if (options && options->enable_band_fusion) {
        state->bands = used_bands(bins, sample_rate, *options);
    }
    state->mel = options && options->enable_mel_novelty && count >= 2;
    if (state->mel && bins > 1) {
        state->bank = detail::mel_bank(bins, sample_rate, options->mel_bands, options->mel_fmin_hz,
                                       options->mel_fmax_hz);
    }

    detail::NoveltyPlan plan;
    plan.bins = bins;
    plan.superflux_radius = settings.radius;
    for (const Band& band : state->bands) plan.bands.push_back({band.lo, band.hi});
    plan.mel = state->mel && bins > 1 ? &state->bank : nullptr;
    if (options) plan.mel_radius = options->mel_max_filter_radius;
    state->pass.emplace(std::move(plan));
    return state;
}

Result<detail::TempogramPass> finish_pass(PassState& state, std::uint32_t sample_rate,
                                          std::uint32_t hop_size, const TempogramOptions* options,
                                          float min_bpm, float max_bpm, float bpm_resolution) {
    const CurveSettings& settings = state.settings;
    const std::vector<Band>& bands = state.bands;
    const bool mel = state.mel;
    const std::size_t bins = state.bins;
    detail::NoveltyCurves curves = state.pass->finish();

    const auto combined = [&settings](const detail::CurveSet& set) {
        return combined_novelty_with_params(set.superflux, set.energy, set.hfc, settings.local_mean,
                                            settings.smooth, settings.w_superflux,
                                            settings.w_energy, settings.w_hfc);
    };
    std::vector<float> full_curve = combined(curves.full);
    if (full_curve.empty()) return processing_error("Novelty curve is empty after extraction");
    auto full = tempograms_of(full_curve, sample_rate, hop_size, min_bpm, max_bpm, bpm_resolution);
    if (!full) return std::unexpected(std::move(full.error()));

    const Primary primary_fft = primary_of(full->fft);
    const Primary primary_autocorr = primary_of(full->autocorr);

    std::vector<Variant> variants;
    variants.push_back(make_variant("full", std::move(full->fft), std::move(full->autocorr),
                                    options ? options->band_weight_full : 1.0f));

    for (std::size_t i = 0; i < bands.size(); ++i) {
        const std::vector<float> curve = combined(curves.bands[i]);
        if (curve.empty()) continue;
        auto tempograms =
            tempograms_of(curve, sample_rate, hop_size, min_bpm, max_bpm, bpm_resolution);
        if (!tempograms) return std::unexpected(std::move(tempograms.error()));
        variants.push_back(make_variant(bands[i].label, std::move(tempograms->fft),
                                        std::move(tempograms->autocorr), bands[i].weight));
    }
    if (mel) {
        if (bins == 1) return invalid_input("Not enough FFT bins");
        if (!curves.mel.empty()) {
            auto tempograms =
                tempograms_of(curves.mel, sample_rate, hop_size, min_bpm, max_bpm, bpm_resolution);
            if (!tempograms) return std::unexpected(std::move(tempograms.error()));
            variants.push_back(make_variant("mel", std::move(tempograms->fft),
                                            std::move(tempograms->autocorr), options->mel_weight));
        }
    }

    const bool full_only = !options || options->band_score_full_only;
    std::vector<const Variant*> scoring;
    for (const Variant& v : variants) {
        if (!full_only || v.label == "full") scoring.push_back(&v);
    }
    const float agree_threshold = options ? clamp01(options->band_consensus_threshold) : 0.25f;
    const float bonus = options ? std::fmax(options->band_consensus_bonus, 0.0f) : 0.0f;
    float weight_sum = 0.0f;
    for (const Variant* v : scoring) weight_sum += std::fmax(v->weight, 0.0f);
    const float total_weight = std::fmax(weight_sum, 1e-6f);

    if (std::all_of(variants.begin(), variants.end(),
                    [](const Variant& v) { return v.fft.empty() && v.autocorr.empty(); })) {
        return processing_error("Both FFT and autocorrelation tempograms are empty");
    }

    std::vector<float> seeds;
    for (const Variant& v : variants) {
        for (std::size_t i = 0; i < v.fft.size() && i < 8; ++i) seeds.push_back(v.fft[i].bpm);
        for (std::size_t i = 0; i < v.autocorr.size() && i < 8; ++i) {
            seeds.push_back(v.autocorr[i].bpm);
        }
    }
    if (primary_fft.bpm > 0.0f) seeds.push_back(primary_fft.bpm);
    if (primary_autocorr.bpm > 0.0f) seeds.push_back(primary_autocorr.bpm);

    std::vector<float> accepted;
    for (const float s : seeds) {
        const float relatives[] = {s,        s * 0.5f,       s + s,   s * 0.33333334f,
                                   s * 3.0f, s * 0.6666667f, s * 1.5f};
        for (const float c : relatives) {
            if (std::isfinite(c) && c >= min_bpm && c <= max_bpm) accepted.push_back(c);
        }
    }
    std::sort(accepted.begin(), accepted.end());
    std::vector<float> tempi;
    for (const float c : accepted) {
        if (tempi.empty() || !(c - tempi.back() < 0.75f)) tempi.push_back(c);
    }
    if (tempi.empty()) return processing_error("No BPM candidates could be scored");

    const float autocorr_tolerance = std::fmax(bpm_resolution, 0.5f);
    const bool consensus =
        bonus > 0.0f && options && (options->enable_band_fusion || options->enable_mel_novelty);
    std::vector<TempogramCandidate> scored;
    scored.reserve(tempi.size());
    for (const float c : tempi) {
        float f = 0.0f;
        float a = 0.0f;
        for (const Variant* v : scoring) {
            if (!(v->weight > 0.0f)) continue;
            f += clamp01(match(v->fft, c, 0.75f) / v->fft_max) * v->weight;
            a += clamp01(match(v->autocorr, c, autocorr_tolerance) / v->autocorr_max) * v->weight;
        }
        TempogramCandidate candidate;
        candidate.bpm = c;
        candidate.fft_norm = clamp01(f / total_weight);
        candidate.autocorr_norm = clamp01(a / total_weight);
        candidate.score = 0.45f * candidate.fft_norm + 0.55f * candidate.autocorr_norm;
        if (consensus) {
            std::size_t agreeing = 0;
            for (const Variant& v : variants) {
                if (v.label == "full") continue;
                const float support =
                    std::max(clamp01(match(v.fft, c, 0.75f) / v.fft_max),
                             clamp01(match(v.autocorr, c, autocorr_tolerance) / v.autocorr_max));
                if (support >= agree_threshold) ++agreeing;
            }
            if (agreeing >= 2) {
                candidate.score *= 1.0f + bonus * static_cast<float>(agreeing - 1);
            }
        }
        if (c > 180.0f) {
            candidate.score *= 0.8f;
        } else if (c < 60.0f) {
            candidate.score *= 0.9f;
        }
        scored.push_back(candidate);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) {
        return DescendingNanLast{}(x.score, y.score);
    });

    const TempogramCandidate* chosen = &scored[detail::fold_octave(scored, min_bpm, max_bpm)];
    const float runner = scored.size() > 1 ? scored[1].score : 0.0f;
    BpmEstimate estimate;
    estimate.bpm = chosen->bpm;
    estimate.confidence = chosen->score > 1e-12f
                              ? clamp01(std::max(chosen->score - runner, 0.0f) / chosen->score)
                              : 0.0f;
    estimate.method_agreement =
        static_cast<std::uint32_t>(primary_fft.bpm > 0.0f &&
                                   std::fabs(chosen->bpm - primary_fft.bpm) < 2.0f) +
        static_cast<std::uint32_t>(primary_autocorr.bpm > 0.0f &&
                                   std::fabs(chosen->bpm - primary_autocorr.bpm) < 2.0f);

    if (log::enabled(log::Level::Debug)) {
        std::vector<const Variant*> all;
        for (const Variant& v : variants) all.push_back(&v);
        kTempogramLog.debug(
            "Tempogram metrical selection: chosen {:.2f} BPM (score={:.3f}, conf={:.3f}, "
            "fft_norm={:.3f}, autocorr_norm={:.3f}), primary FFT={:.2f} (conf={:.3f}), "
            "primary Autocorr={:.2f} (conf={:.3f}), variants=seed=[{}], score=[{}]",
            chosen->bpm, chosen->score, estimate.confidence, chosen->fft_norm,
            chosen->autocorr_norm, primary_fft.bpm, primary_fft.confidence, primary_autocorr.bpm,
            primary_autocorr.confidence, join(all), join(scoring));
        if (scored.size() >= 2) {
            kTempogramLog.debug(
                "Runner-up {:.2f} BPM (score={:.3f}, fft_norm={:.3f}, autocorr_norm={:.3f})",
                scored[1].bpm, scored[1].score, scored[1].fft_norm, scored[1].autocorr_norm);
        }
        for (std::size_t i = 0; i < scored.size() && i < 5; ++i) {
            kTempogramLog.debug(
                "Top {}: {:.2f} BPM (score={:.3f}, fft_norm={:.3f}, autocorr_norm={:.3f})", i + 1,
                scored[i].bpm, scored[i].score, scored[i].fft_norm, scored[i].autocorr_norm);
        }
    }

    const float chosen_bpm = chosen->bpm;
    for (TempogramCandidate& candidate : scored) {
        candidate.selected = std::fabs(candidate.bpm - chosen_bpm) < 0.75f;
    }
    return detail::TempogramPass{TempogramEstimate{estimate, std::move(scored)},
                                 std::move(full_curve)};
}

Result<detail::TempogramPass> tempogram_pass_of(const FrameSource& frames,
                                                std::uint32_t sample_rate, std::uint32_t hop_size,
                                                const TempogramOptions* options, float min_bpm,
                                                float max_bpm, float bpm_resolution) {
    auto state =
        begin_pass(frames.count, frames.bins, sample_rate, hop_size, options, min_bpm, max_bpm);
    if (!state) return std::unexpected(std::move(state.error()));
    if (auto error = frames.feed(*(*state)->pass)) return std::unexpected(std::move(*error));
    return finish_pass(**state, sample_rate, hop_size, options, min_bpm, max_bpm, bpm_resolution);
}

}  // namespace

Result<detail::TempogramPass> detail::tempogram_pass(std::span<const std::vector<float>> frames,
                                                     std::uint32_t sample_rate,
                                                     std::uint32_t hop_size,
                                                     const TempogramOptions* options, float min_bpm,
                                                     float max_bpm, float bpm_resolution) {
    if (frames.empty() || frames[0].empty()) return invalid_input("Empty magnitude frames");
    if (frames.size() >= 2) {
        if (auto error = onset::detail::check_frames(frames)) {
            return std::unexpected(std::move(*error));
        }
    }
    const FrameSource source{frames.size(), frames[0].size(), [frames](NoveltyPass& pass) {
                                 for (const std::vector<float>& frame : frames) pass.push(frame);
                                 return std::optional<AnalysisError>{};
                             }};
    return tempogram_pass_of(source, sample_rate, hop_size, options, min_bpm, max_bpm,
                             bpm_resolution);
}

Result<detail::TempogramPass> detail::tempogram_pass_fed(
    std::size_t count, std::size_t bins, const FrameFeed& feed, std::uint32_t sample_rate,
    std::uint32_t hop_size, const TempogramOptions* options, float min_bpm, float max_bpm,
    float bpm_resolution) {
    const FrameSource source{count, bins, [&feed](NoveltyPass& pass) {
                                 return feed([&pass](std::span<const float> f) { pass.push(f); });
                             }};
    return tempogram_pass_of(source, sample_rate, hop_size, options, min_bpm, max_bpm,
                             bpm_resolution);
}

Result<detail::TempogramPass> detail::tempogram_pass_of_samples(
    std::span<const float> samples, std::size_t frame_size, std::uint32_t hop_size,
    std::uint32_t sample_rate, const TempogramOptions* options, float min_bpm, float max_bpm,
    float bpm_resolution) {
    auto count = chroma::stft_frame_count(samples.size(), frame_size, hop_size);
    if (!count) return std::unexpected(std::move(count.error()));
    const FrameSource source{*count, frame_size / 2 + 1, [&](NoveltyPass& pass) {
                                 auto done = chroma::for_each_stft_frame(
                                     samples, frame_size, hop_size,
                                     [&pass](std::span<const float> frame) { pass.push(frame); });
                                 return done ? std::optional<AnalysisError>{}
                                             : std::optional<AnalysisError>{done.error()};
                             }};
    return tempogram_pass_of(source, sample_rate, hop_size, options, min_bpm, max_bpm,
                             bpm_resolution);
}

detail::TempogramPasses detail::tempogram_passes_of_samples(
    std::span<const float> samples, std::size_t frame_size, std::uint32_t hop_size,
    std::uint32_t stride, std::uint32_t sample_rate, const TempogramOptions* options, float min_bpm,
    float max_bpm, float bpm_resolution) {
    const auto failed = [](const AnalysisError& e) {
        return TempogramPasses{std::unexpected(e), std::unexpected(e)};
    };
    const std::uint32_t coarse_hop = hop_size * stride;
    auto count = chroma::stft_frame_count(samples.size(), frame_size, hop_size);
    if (!count) return failed(count.error());
    auto fine =
        begin_pass(*count, frame_size / 2 + 1, sample_rate, hop_size, options, min_bpm, max_bpm);
    if (!fine) return failed(fine.error());
    // Frame j of the coarse spectrogram starts where frame stride · j of the fine one does, and
    // the fine one has at least as many frames as that needs.
    std::optional<Result<std::unique_ptr<PassState>>> coarse;
    std::size_t coarse_count = 0;
    if (stride > 0 && coarse_hop / stride == hop_size) {
        auto counted = chroma::stft_frame_count(samples.size(), frame_size, coarse_hop);
        if (counted) {
            coarse_count = *counted;
            coarse = begin_pass(coarse_count, frame_size / 2 + 1, sample_rate, coarse_hop, options,
                                min_bpm, max_bpm);
        } else {
            coarse = std::unexpected(counted.error());
        }
    }
    const bool shared = coarse && coarse->has_value();
    std::size_t j = 0;
    auto done = chroma::for_each_stft_frame(
        samples, frame_size, hop_size, [&](std::span<const float> frame) {
            (*fine)->pass->push(frame);
            if (shared && j % stride == 0 && j / stride < coarse_count) {
                (**coarse)->pass->push_as(frame, *(*fine)->pass);
            }
            ++j;
        });
    if (!done) return failed(done.error());
    TempogramPasses out;
    out.fine =
        finish_pass(**fine, sample_rate, hop_size, options, min_bpm, max_bpm, bpm_resolution);
    if (shared) {
        out.coarse = finish_pass(***coarse, sample_rate, coarse_hop, options, min_bpm, max_bpm,
                                 bpm_resolution);
    } else if (coarse) {
        out.coarse = std::unexpected(coarse->error());
    } else {
        out.coarse = tempogram_pass_of_samples(samples, frame_size, coarse_hop, sample_rate,
                                               options, min_bpm, max_bpm, bpm_resolution);
    }
    return out;
}

Result<BpmEstimate> estimate_bpm_tempogram(std::span<const std::vector<float>> frames,
                                           std::uint32_t sample_rate, std::uint32_t hop_size,
                                           float min_bpm, float max_bpm, float bpm_resolution) {
    auto result = estimate_bpm_tempogram_impl(frames, sample_rate, hop_size, nullptr, min_bpm,
                                              max_bpm, bpm_resolution);
    if (!result) return std::unexpected(std::move(result.error()));
    return result->estimate;
}

Result<BpmEstimate> estimate_bpm_tempogram_band_fusion(std::span<const std::vector<float>> frames,
                                                       std::uint32_t sample_rate,
                                                       std::uint32_t hop_size, float min_bpm,
                                                       float max_bpm, float bpm_resolution,
                                                       const TempogramOptions& options) {
    auto result = estimate_bpm_tempogram_impl(frames, sample_rate, hop_size, &options, min_bpm,
                                              max_bpm, bpm_resolution);
    if (!result) return std::unexpected(std::move(result.error()));
    return result->estimate;
}

Result<TempogramEstimate> estimate_bpm_tempogram_with_candidates(
    std::span<const std::vector<float>> frames, std::uint32_t sample_rate, std::uint32_t hop_size,
    float min_bpm, float max_bpm, float bpm_resolution, std::size_t max_candidates) {
    auto result = estimate_bpm_tempogram_impl(frames, sample_rate, hop_size, nullptr, min_bpm,
                                              max_bpm, bpm_resolution);
    if (result && result->candidates.size() > max_candidates) {
        result->candidates.resize(max_candidates);
    }
    return result;
}

Result<TempogramEstimate> estimate_bpm_tempogram_with_candidates_band_fusion(
    std::span<const std::vector<float>> frames, std::uint32_t sample_rate, std::uint32_t hop_size,
    float min_bpm, float max_bpm, float bpm_resolution, std::size_t max_candidates,
    const TempogramOptions& options) {
    auto result = estimate_bpm_tempogram_impl(frames, sample_rate, hop_size, &options, min_bpm,
                                              max_bpm, bpm_resolution);
    if (result && result->candidates.size() > max_candidates) {
        result->candidates.resize(max_candidates);
    }
    return result;
}

}  // namespace zorvat_dsp::features::period
