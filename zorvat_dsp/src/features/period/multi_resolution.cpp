/*
 * Estimates tempo by running a tempogram at hops 256, 512 and 1024 and fusing the three candidate
 * lists. Each hop-512 candidate T is scored against 2T and T/2 with support from the three
 * resolutions, and the best decision may then be folded by an octave or moved to a 3:2 or 4:3
 * relative. That last move also needs a hop-512 novelty curve, against which beat_alignment tests
 * the beat grids. The passes therefore produce both the lists and, when options are given, the
 * curve before fuse_resolutions runs. Confidence is the winner's relative lead over the runner-up.
 */
#include "zorvat_dsp/features/period/multi_resolution.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "features/period/beat_alignment.hpp"
#include "features/period/resolution_fusion.hpp"
#include "features/period/tempogram_pass.hpp"
#include "numeric.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"
#include "zorvat_dsp/features/period/novelty.hpp"

namespace zorvat_dsp::features::period {

namespace {

using Candidates = std::vector<TempogramCandidate>;

using Resolutions = detail::ResolutionLists;

// The score of the candidate nearest to x within tol (the first on ties), else 0.
float lookup(const Candidates& list, float x, float tol) {
    float value = 0.0f;
    float best = 0.0f;
    bool found = false;
    for (const TempogramCandidate& c : list) {
        // A NaN tempo makes the distance NaN, which fails the tolerance test, so such candidates
        // are never matched.
        const float distance = std::fabs(c.bpm - x);
        if (distance <= tol && (!found || distance < best)) {
            best = distance;
            value = c.score;
            found = true;
        }
    }
    return value;
}

// How far the three resolutions back one tempo: count is the number of lists with a positive score
// near it, from 0 to 3, and total is the plain sum of those scores without the fusion weights.
struct Support {
    std::uint32_t count = 0;
    float total = 0.0f;
};

// Lookups of 0.4, 0 and 0.3 give a count of 2 and a total of 0.7.
Support support(const Resolutions& r, float x, float tol) {
    const float values[] = {lookup(r.hop256, x, tol), lookup(r.hop512, x, tol),
                            lookup(r.hop1024, x, tol)};
    Support s;
    for (const float v : values) {
        s.total += v;
        if (v > 0.0f) ++s.count;
    }
    return s;
}

struct Hyp {
    float bpm;
    float score;
};

// The prefix gives the tempo looked up (t for T, d for 2T, h for T/2) and the number gives the
// hop. Fields run 512, 256, 1024, and lookups_at fills them by position, so both orders must
// change together.
struct Lookups {
    float t512, t256, t1024, d512, d256, d1024, h512, h256, h1024;
};

Lookups lookups_at(const Resolutions& r, float t, float tol) {
    const float d = t + t;
    const float h = t * 0.5f;
    return {lookup(r.hop512, t, tol), lookup(r.hop256, t, tol), lookup(r.hop1024, t, tol),
            lookup(r.hop512, d, tol), lookup(r.hop256, d, tol), lookup(r.hop1024, d, tol),
            lookup(r.hop512, h, tol), lookup(r.hop256, h, tol), lookup(r.hop1024, h, tol)};
}

// The two ratios are kept beside the scores because the diagnostic dump prints them.
struct Scores {
    float t, double_t, half_t;
    float ratio_double, ratio_half;
};

// The three hypothesis scores of steps T, 2T and T/2. The ground-truth diagnostic blends the
// double's hop-1024 support into T and skips the hop-1024 comparison.
Scores hypothesis_scores(const Lookups& l, const MultiResolutionParams& p, bool diagnostic) {
    // This share of T's hop-512 score is credited to both octave hypotheses, so they aren't judged
    // on their own hop-512 peak alone. With a share of 0.25, t512 = 0.8 and d512 = 0.4, the
    // hop-512 term is 0.2 + 0.3 = 0.5 before its weight.
    const float a = p.anchor_share;
    Scores s{};
    s.t = p.weight_512 * l.t512 + p.weight_256 * l.t256 +
          p.weight_1024 * (diagnostic ? l.t1024 + p.debug_blend * l.d1024 : l.t1024);
    s.double_t = p.weight_512 * (a * l.t512 + (1.0f - a) * l.d512) + p.weight_256 * l.d256 +
                 p.weight_1024 * l.d1024;
    // The double loses 10% when hop 1024 favours T by more than 2%; the half gets the same test
    // below.
    if (!diagnostic && l.t1024 > 1.02f * l.d1024) s.double_t *= 0.9f;
    // The small constant keeps the division defined and makes two missing peaks a ratio of exactly
    // 1. The two penalties stack: a ratio of 1.05 costs a factor of 0.75, and 0.9 costs 0.75
    // twice, leaving 0.5625.
    s.ratio_double = (l.d256 + 1e-6f) / (l.t256 + 1e-6f);
    if (s.ratio_double < 1.1f) s.double_t *= 0.75f;
    if (s.ratio_double < 1.0f) s.double_t *= 0.75f;
    s.half_t = p.weight_512 * (a * l.t512 + (1.0f - a) * l.h512) + p.weight_256 * l.h256 +
               p.weight_1024 * l.h1024;
    if (!diagnostic && l.t1024 > 1.02f * l.h1024) s.half_t *= 0.9f;
    // The half is checked against T at hop 1024, while the double is checked at hop 256.
    s.ratio_half = (l.h1024 + 1e-6f) / (l.t1024 + 1e-6f);
    if (s.ratio_half < 1.1f) s.half_t *= 0.75f;
    if (s.ratio_half < 1.0f) s.half_t *= 0.75f;
    return s;
}

struct Labelled {
    const char* label;
    Hyp hyp;
};

// In range, prior applied, by score (stable).
std::vector<Labelled> ranked(float t, const Scores& s, const MultiResolutionParams& p) {
    // Hypotheses outside the inclusive tempo limits are dropped before scoring, so the result can
    // be empty and callers must check before reading the first entry.
    std::vector<Labelled> out;
    const Labelled all[] = {
        {"T", {t, s.t}}, {"2T", {t + t, s.double_t}}, {"T/2", {t * 0.5f, s.half_t}}};
    for (const Labelled& h : all) {
        if (h.hyp.bpm >= p.min_bpm && h.hyp.bpm <= p.max_bpm) out.push_back(h);
    }
    // The highest threshold is tested first so that one factor applies: 220 BPM takes 0.8, not
    // 0.9. Tempos from 60 to 180 keep their score.
    for (Labelled& h : out) {
        if (h.hyp.bpm > 210.0f) {
            h.hyp.score *= 0.8f;
        } else if (h.hyp.bpm > 180.0f) {
            h.hyp.score *= 0.9f;
        } else if (h.hyp.bpm < 60.0f) {
            h.hyp.score *= 0.92f;
        }
    }
    // Stability settles ties in the order of the array above: T, then 2T, then T/2.
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
        return DescendingNanLast{}(x.hyp.score, y.hyp.score);
    });
    return out;
}

}  // namespace

// Measures how well a beat grid of b BPM fits the curve v. Each starting phase is scored as the
// mean peak on the beats less weighted means at the half and third points between them, relative
// to the mean of the curve. The best phase wins, within -10 to 10; unusable input gives 0.
float beat_alignment(std::span<const float> v, std::uint32_t sample_rate, float b) {
    const std::size_t n = v.size();
    if (sample_rate == 0 || n < 16 || !(std::isfinite(b) && b > 0.0f)) return 0.0f;
    // Beat period in curve frames, which assumes a curve made at hop 512. At 44100 Hz and 120 BPM
    // this is 2646000 / 61440, about 43.07, so the grid steps by 43 frames.
    const float p = static_cast<float>(sample_rate) * 60.0f / (b * 512.0f);
    // Written as a negated comparison so that NaN is rejected too.
    if (!(p >= 3.0f) || !std::isfinite(p)) return 0.0f;
    const float rounded = std::round(p);
    // The upper bound also limits the phase loop to 512 rounds.
    if (!(rounded >= 3.0f && rounded <= 512.0f)) return 0.0f;
    const auto period = static_cast<std::size_t>(rounded);

    double sum = 0.0;
    for (const float x : v) sum += x;
    // Both floors keep the later division by the mean defined for a silent curve.
    const float mean =
        std::max(std::max(static_cast<float>(sum), 1e-6f) / static_cast<float>(n), 1e-6f);
    // Takes the largest value within two frames of q, clipped to the curve, so a peak slightly off
    // the rounded grid still counts. The result is never negative.
    auto peak = [&](std::size_t q) {
        const std::size_t lo = q >= 2 ? q - 2 : 0;
        const std::size_t hi = std::min(n, q + 3);
        float best = 0.0f;
        for (std::size_t i = lo; i < hi; ++i) best = std::max(best, v[i]);
        return best;
    };

    // This equals the lower clamp below, so no phase can score under it.
    float alignment = -10.0f;
    for (std::size_t phase = 0; phase < period; ++phase) {
        float on = 0.0f, half = 0.0f, third = 0.0f;
        std::size_t beats = 0, halves = 0, thirds = 0;
        for (std::size_t q = phase; q < n; q += period) {
            on += peak(q);
            ++beats;
            // Half points count only from a period of 6 frames and third points from 9, and
            // positions past the end are left out of both sum and count, so the means aren't
            // diluted.
            if (period >= 6 && q + period / 2 < n) {
                half += peak(q + period / 2);
                ++halves;
            }
            if (period >= 9) {
                for (const std::size_t offset : {period / 3, 2 * period / 3}) {
                    if (q + offset < n) {
                        third += peak(q + offset);
                        ++thirds;
                    }
                }
            }
        }
        // Means of 0.9 on the beat, 0.3 at the halves and 0.2 at the thirds give 0.9 - 0.18 - 0.08
        // = 0.64; with a curve mean of 0.25 that is 2.56. A phase at or past the end of a short
        // curve has no beats and scores 0.
        float value = 0.0f;
        if (beats > 0) {
            value = on / static_cast<float>(beats);
            const float half_mean = halves > 0 ? half / static_cast<float>(halves) : 0.0f;
            const float third_mean = thirds > 0 ? third / static_cast<float>(thirds) : 0.0f;
            if (period >= 6) value -= 0.6f * half_mean;
            if (period >= 9) value -= 0.4f * third_mean;
        }
        value = std::clamp(value / mean, -10.0f, 10.0f);
        alignment = std::max(alignment, value);
    }
    return alignment;
}

// The initialiser is positional, so its order has to match the field order of the struct.
MultiResolutionParams MultiResolutionParams::from_config(const AnalysisConfig& c) {
    return {c.frame_size,
            c.tempogram_candidates_to_emit,
            c.multires_ambiguity_bonus,
            c.min_bpm,
            c.max_bpm,
            c.bpm_resolution,
            c.multires_weight_512,
            c.multires_weight_256,
            c.multires_weight_1024,
            c.multires_debug_double_blend,
            c.multires_anchor_share,
            c.multires_ambiguity_margin};
}

// Passes null for the hop-512 pass, so all three resolutions are computed from the samples. The
// options may be null as well.
Result<TempogramEstimate> multi_resolution_tempogram_from_samples(std::span<const float> samples,
                                                                  std::uint32_t sample_rate,
                                                                  const MultiResolutionParams& p,
                                                                  const TempogramOptions* options) {
    return detail::multi_resolution_tempogram(samples, sample_rate, p, options, nullptr);
}

namespace detail {

// Collects the candidate lists and the novelty curve, then hands both to fuse_resolutions. A
// supplied hop-512 pass is only read: what is needed from it is copied.
Result<TempogramEstimate> multi_resolution_tempogram(std::span<const float> samples,
                                                     std::uint32_t sample_rate,
                                                     const MultiResolutionParams& p,
                                                     const TempogramOptions* options,
                                                     const Hop512Pass* hop512) {
    if (samples.size() < p.frame_size) return invalid_input("Audio too short for STFT");
    // At least one candidate is kept at hop 512. The other two hops keep four times as many, held
    // between 25 and 200: 3 gives 25, 10 gives 40 and 60 gives 200.
    const std::size_t k = std::max<std::size_t>(p.candidates_to_emit, 1);
    const std::size_t k_other = std::min<std::size_t>(std::max<std::size_t>(4 * k, 25), 200);

    // The estimator sees the options only when at least one of these three features is on;
    // otherwise it gets null even though the caller supplied options. The fusion step still
    // receives the caller's pointer.
    const TempogramOptions* passed =
        options && (options->band_consensus_bonus > 0.0f || options->enable_band_fusion ||
                    options->enable_mel_novelty)
            ? options
            : nullptr;

    // Each spectrogram is analysed frame by frame as it is made and never kept: the hop-512 pass
    // also gives the novelty curve of the family check, unless that needs other curve settings
    // than the estimator's (options given but not passed on), when its spectrogram is kept.
    // compute_stft fails only on arguments shared by all three, so the first error is the same
    // as computing all three first. A hop-512 pass already made with the same estimator
    // settings is the one this would compute.
    const bool reuse = hop512 != nullptr && hop512->options == passed && passed != nullptr;
    Resolutions r;
    std::vector<float> curve;
    chroma::Spectrogram spectrogram_512;
    // Holds the hop-1024 pass, which is made together with hop 256, until the loop reaches its
    // turn. The loop order 256, 512, 1024 is what makes it available by then.
    std::optional<Result<TempogramPass>> coarse;
    for (const std::uint32_t hop : {256u, 512u, 1024u}) {
        Candidates& list = hop == 256 ? r.hop256 : hop == 512 ? r.hop512 : r.hop1024;
        const std::size_t keep = hop == 512 ? k : k_other;
        // Reuse was decided by comparing option pointers, not contents, so the earlier pass must
        // have been made with the very same options object.
        if (hop == 512 && reuse) {
            const std::size_t n = std::min(keep, hop512->candidates.size());
            list.assign(hop512->candidates.begin(), hop512->candidates.begin() + n);
            if (options) curve.assign(hop512->curve.begin(), hop512->curve.end());
            continue;
        }
        // Taken when options exist but none of the estimator features is on. The curve must then
        // be built from the caller's own novelty settings, so the spectrogram has to outlive this
        // step.
        if (hop == 512 && options && passed != options) {
            auto spectrogram = chroma::compute_stft(samples, p.frame_size, hop);
            if (!spectrogram) return std::unexpected(std::move(spectrogram.error()));
            auto result = estimate_bpm_tempogram_impl(*spectrogram, sample_rate, hop, passed,
                                                      p.min_bpm, p.max_bpm, p.bpm_resolution);
            if (!result) return std::unexpected(std::move(result.error()));
            list = std::move(result->candidates);
            // Moved only after the estimator has finished reading it; a non-empty spectrogram is
            // also the signal to build the curve after the loop.
            spectrogram_512 = std::move(*spectrogram);
        } else {
            Result<TempogramPass> result;
            if (hop == 256) {
                // The hop-1024 frames are every fourth hop-256 frame: one spectrogram feeds both.
                auto both =
                    tempogram_passes_of_samples(samples, p.frame_size, hop, 4, sample_rate, passed,
                                                p.min_bpm, p.max_bpm, p.bpm_resolution);
                result = std::move(both.fine);
                coarse = std::move(both.coarse);
            } else if (hop == 1024 && coarse) {
                // An error stored with the coarse pass surfaces at the check below, after hop 512
                // has had the chance to report its own.
                result = std::move(*coarse);
            } else {
                result = tempogram_pass_of_samples(samples, p.frame_size, hop, sample_rate, passed,
                                                   p.min_bpm, p.max_bpm, p.bpm_resolution);
            }
            if (!result) return std::unexpected(std::move(result.error()));
            list = std::move(result->estimate.candidates);
            if (hop == 512 && options) curve = std::move(result->full_curve);
        }
        if (list.size() > keep) list.resize(keep);
    }

    // The spectrogram is filled only on the path that kept it; otherwise the curve came from the
    // hop-512 pass or stays empty.
    if (options && !spectrogram_512.empty()) {
        const Frames frames(spectrogram_512);
        auto superflux = superflux_novelty(frames, options->superflux_max_filter_radius);
        auto energy = energy_flux_novelty(frames);
        auto hfc = hfc_novelty(frames, sample_rate);
        // A novelty curve that failed is replaced by an empty one. The combination is cut to its
        // shortest input, so the result is then empty and the fusion skips its family check
        // instead of failing the whole estimate.
        const std::vector<float> none;
        curve = combined_novelty_with_params(
            superflux ? *superflux : none, energy ? *energy : none, hfc ? *hfc : none,
            options->novelty_local_mean_window, options->novelty_smooth_window,
            options->novelty_weight_superflux, options->novelty_weight_energy_flux,
            options->novelty_weight_hfc);
    }

    return fuse_resolutions(std::move(r), sample_rate, p, options, curve);
}

// Turns the three lists into one estimate in a fixed order: decide each seed's octave, sort and
// thin the decisions, fold the winner by an octave, then compare its triplet relatives. Takes the
// lists by value because it flags the hop-512 candidates and returns them.
Result<TempogramEstimate> fuse_resolutions(ResolutionLists r, std::uint32_t sample_rate,
                                           const MultiResolutionParams& p,
                                           const TempogramOptions* options,
                                           std::span<const float> curve) {
    // Lookups accept at least 2 BPM of distance, however fine the resolution; a resolution of 0.5
    // still gives 2.0, and a NaN one does too.
    const float tol = std::fmax(p.bpm_resolution, 2.0f);
    // Dumping only writes to stderr and never alters the estimate.
    const bool dump = options && options->debug_track_id.has_value();
    if (dump) {
        const std::uint32_t id = *options->debug_track_id;
        fmt::print(stderr, "\n=== DEBUG multi-res (track_id={}) ===\n", id);
        if (options->debug_gt_bpm) fmt::print(stderr, "GT bpm: {:.3f}\n", *options->debug_gt_bpm);
        const std::size_t top = std::max<std::size_t>(options->debug_top_candidates, 1);
        const std::pair<const char*, const Candidates*> lists[] = {
            {"hop=256", &r.hop256}, {"hop=512", &r.hop512}, {"hop=1024", &r.hop1024}};
        for (const auto& [label, list] : lists) {
            fmt::print(stderr, "{} top-{}:\n", label, top);
            for (std::size_t i = 0; i < list->size() && i < top; ++i) {
                fmt::print(stderr, "  bpm={:7.2f} score={:.4f}\n", (*list)[i].bpm,
                           (*list)[i].score);
            }
        }
        if (options->debug_gt_bpm) {
            const float gt = *options->debug_gt_bpm;
            const Lookups l = lookups_at(r, gt, tol);
            fmt::print(stderr, "Support near GT / family (lookup tol={:.2f}):\n", tol);
            fmt::print(stderr, "  T={:.2f}: hop512={:.4f} hop256={:.4f} hop1024={:.4f}\n", gt,
                       l.t512, l.t256, l.t1024);
            fmt::print(stderr, "  2T={:.2f}: hop512={:.4f} hop256={:.4f} hop1024={:.4f}\n", gt + gt,
                       l.d512, l.d256, l.d1024);
            fmt::print(stderr, "  T/2={:.2f}: hop512={:.4f} hop256={:.4f} hop1024={:.4f}\n",
                       gt * 0.5f, l.h512, l.h256, l.h1024);
            fmt::print(stderr, "Fusion scores (T anchored at GT, after guardrails+prior):\n");
            // These scores use the diagnostic variant, so they can differ from the ones the
            // selection below computes for the same tempo.
            const Scores s = hypothesis_scores(l, p, true);
            const auto hyps = ranked(gt, s, p);
            for (const Labelled& h : hyps) {
                fmt::print(stderr, "  {:>3} bpm={:7.2f} score={:.4f}\n", h.label, h.hyp.bpm,
                           h.hyp.score);
            }
            if (hyps.size() >= 2) {
                fmt::print(stderr, "  margin(best-second)={:.4f} (threshold={:.4f})\n",
                           hyps[0].hyp.score - hyps[1].hyp.score, p.ambiguity_margin);
            }
            fmt::print(stderr, "  ratio_2T_256={:.3f} ratio_half_1024={:.3f} (guardrails)\n",
                       s.ratio_double, s.ratio_half);
        }
    }

    std::vector<Hyp> decisions;
    for (const TempogramCandidate& seed : r.hop512) {
        const float t = seed.bpm;
        if (!(std::isfinite(t) && t > 0.0f)) continue;
        const Scores s = hypothesis_scores(lookups_at(r, t, tol), p, false);
        const auto hyps = ranked(t, s, p);
        if (hyps.empty()) continue;
        const Hyp best = hyps[0].hyp;
        // With a single hypothesis the runner-up counts as 0, so the margin is its whole score.
        const float margin = best.score - (hyps.size() > 1 ? hyps[1].hyp.score : 0.0f);
        Hyp decision = best;
        // An octave move has to be clear: with a margin setting of 0.05, 2T at 0.52 against T at
        // 0.50 leads by just 0.02, so the seed T is kept with its score from before the prior.
        if (std::fabs(best.bpm - t) > 0.001f && margin < p.ambiguity_margin) decision = {t, s.t};
        if (margin < p.ambiguity_margin && p.ambiguity_bonus && decision.bpm >= 70.0f &&
            decision.bpm <= 180.0f && margin < 0.05f) {
            decision.score += 0.05f;
        }
        decisions.push_back(decision);
    }
    // Reached when there are no hop-512 candidates, or when none has a finite positive tempo with
    // a hypothesis inside the limits. Past this point there is at least one decision, so taking
    // the front is valid.
    if (decisions.empty())
        return processing_error("Multi-resolution fusion produced no hypotheses");

    std::stable_sort(decisions.begin(), decisions.end(), [](const Hyp& a, const Hyp& b) {
        return DescendingNanLast{}(a.score, b.score);
    });
    // Different seeds can settle on the same tempo, such as 120 from its own seed and as the
    // double of 60. Since the list is sorted, the best-scored entry of a near group is kept, and
    // the runner-up used for the confidence is a distinct tempo.
    std::vector<Hyp> kept;
    for (const Hyp& h : decisions) {
        if (kept.size() == 8) break;
        const bool near = std::any_of(kept.begin(), kept.end(), [&](const Hyp& other) {
            return std::fabs(h.bpm - other.bpm) < 0.75f;
        });
        if (!near) kept.push_back(h);
    }
    Hyp chosen = kept.front();

    const std::uint32_t id = dump ? *options->debug_track_id : 0;
    // Fast winners drop to half tempo when all three resolutions support the half with at least
    // 45% of the winner's total. For 174 BPM with a total of 1.0 and 87 BPM with 0.5 the ratio is
    // 0.5, so 87 is chosen. The result is at least 85, so the fold-up below can't reverse it.
    if (chosen.bpm >= 170.0f) {
        const float h = chosen.bpm * 0.5f;
        if (h >= 70.0f && h <= 120.0f) {
            const Support st = support(r, chosen.bpm, tol);
            const Support sh = support(r, h, tol);
            if (st.total > 0.0f && sh.count >= 3 && sh.total > 0.0f &&
                sh.total / st.total >= 0.45f) {
                if (dump) {
                    fmt::print(stderr,
                               "DEBUG fold-down (track_id={}): {:.2f} -> {:.2f} (support ratio "
                               "{:.3f}, agree {}->{}).\n",
                               id, chosen.bpm, h, sh.total / st.total, st.count, sh.count);
                }
                chosen = {h, sh.total};
            }
        }
    }
    // Slow winners double on weaker agreement, two resolutions, but need a higher share of 55%.
    // Support of 0.6 at 64 BPM and 0.4 at 128 BPM gives a ratio of about 0.67, so 128 is chosen.
    if (chosen.bpm <= 80.0f) {
        const float d = chosen.bpm * 2.0f;
        if (d >= 70.0f && d <= 180.0f) {
            const Support st = support(r, chosen.bpm, tol);
            const Support sd = support(r, d, tol);
            if (st.total > 0.0f && sd.count >= 2 && sd.total > 0.0f &&
                sd.total / st.total >= 0.55f) {
                if (dump) {
                    fmt::print(stderr,
                               "DEBUG fold-up (track_id={}): {:.2f} -> {:.2f} (support ratio "
                               "{:.3f}, agree {}->{}).\n",
                               id, chosen.bpm, d, sd.total / st.total, st.count, sd.count);
                }
                chosen = {d, sd.total};
            }
        }
    }

    if (options && chosen.bpm >= 70.0f && chosen.bpm <= 180.0f && !curve.empty()) {
        struct Fam {
            const char* label;
            float bpm;
            float support;
            float alignment;
        };
        // Relatives in 3:2 and 4:3 proportion, where triplet patterns can mislead: a winner of 120
        // is compared with 180, 80, 160 and 90. The winner itself enters the comparison only if it
        // passes the same support test.
        const std::pair<const char*, float> family[] = {{"T", chosen.bpm},
                                                        {"3/2", chosen.bpm * 1.5f},
                                                        {"2/3", chosen.bpm * 0.6666667f},
                                                        {"4/3", chosen.bpm * 1.3333334f},
                                                        {"3/4", chosen.bpm * 0.75f}};
        std::vector<Fam> fams;
        for (const auto& [label, bpm] : family) {
            if (!std::isfinite(bpm) || bpm < p.min_bpm || bpm > p.max_bpm || bpm < 70.0f ||
                bpm > 180.0f) {
                continue;
            }
            const Support s = support(r, bpm, tol);
            if (s.count >= 2 && s.total > 0.0f) {
                fams.push_back({label, bpm, s.total, beat_alignment(curve, sample_rate, bpm)});
            }
        }
        if (fams.size() >= 2) {
            float largest = 0.0f;
            for (const Fam& f : fams) largest = std::max(largest, f.support);
            // Supports are divided by the largest one to compare them on a 0 to 1 scale; the floor
            // avoids a zero divisor.
            const float m = std::fmax(1e-6f, largest);
            float alt = 0.0f;
            for (const Fam& f : fams) {
                // Looks for the strongest real alternative, ignoring entries that are practically
                // the current tempo. Below 45% of the largest support the family check ends
                // without a change.
                if (std::fabs(f.bpm - chosen.bpm) > 0.75f) alt = std::max(alt, f.support / m);
            }
            if (alt >= 0.45f) {
                // The strict comparison below keeps the earlier entry on a tie, so the list order
                // decides.
                const Fam* best = &fams[0];
                auto rank = [&](const Fam& f) {
                    // Alignment leads and support adds at most 0.35: an alignment of 1.2 with half
                    // the largest support ranks at 1.375.
                    return f.alignment + 0.35f * std::min(1.0f, std::max(0.0f, f.support / m));
                };
                for (const Fam& f : fams) {
                    if (rank(f) > rank(*best)) best = &f;
                }
                // Measured again here because the current tempo may be absent from the list if too
                // few resolutions support it.
                const float own_support = support(r, chosen.bpm, tol).total;
                const float own_alignment = beat_alignment(curve, sample_rate, chosen.bpm);
                // Ranking first isn't enough: the relative must also beat the current alignment by
                // 0.4, so 1.0 needs at least 1.4 to be replaced.
                if (std::fabs(best->bpm - chosen.bpm) > 0.75f &&
                    best->alignment >= own_alignment + 0.4f) {
                    if (dump) {
                        fmt::print(stderr,
                                   "DEBUG triplet-family (track_id={}): {:.2f} -> {:.2f} ({}, "
                                   "support {:.3f}->{:.3f}, align {:.3f}->{:.3f})\n",
                                   id, chosen.bpm, best->bpm, best->label, own_support / m,
                                   best->support / m, own_alignment, best->alignment);
                    }
                    chosen = {best->bpm, best->support};
                }
            }
        }
    }

    // The runner-up is the second distinct decision from before the folds. A winner at 0.8 over
    // 0.6 gives 0.2 / 0.8 = 0.25; a winner below the runner-up or close to zero gives 0.
    const float second = kept.size() > 1 ? kept[1].score : 0.0f;
    BpmEstimate estimate;
    estimate.bpm = chosen.bpm;
    estimate.confidence = chosen.score > 1e-6f
                              ? std::min(std::max(chosen.score - second, 0.0f) / chosen.score, 1.0f)
                              : 0.0f;
    // Counted again at the final tempo, since a fold or family move may have changed it.
    estimate.method_agreement = support(r, chosen.bpm, tol).count;
    // Flags have to be set before the list is moved into the result. None is set when the final
    // tempo has no hop-512 candidate within 0.75 BPM.
    for (TempogramCandidate& c : r.hop512) c.selected = std::fabs(c.bpm - chosen.bpm) < 0.75f;
    return TempogramEstimate{estimate, std::move(r.hop512)};
}

}  // namespace detail

}  // namespace zorvat_dsp::features::period
