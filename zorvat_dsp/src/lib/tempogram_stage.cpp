#include "lib/tempogram_stage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "features/period/resolution_fusion.hpp"
#include "features/period/tempogram_pass.hpp"
#include "lib/tempo_decision.hpp"
#include "zorvat_dsp/features/onset/hpss.hpp"
#include "zorvat_dsp/features/period/multi_resolution.hpp"
#include "zorvat_dsp/features/period/tempogram.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::detail {
namespace {

using namespace features::period;

constexpr log::Logger kTempogramStageLog{"zorvat_dsp"};

// The estimators count hops in 32 bits; a larger hop leaves at most one frame in any real input,
// so saturating it changes nothing that could be estimated.
std::uint32_t hop32(std::size_t hop) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(hop, std::numeric_limits<std::uint32_t>::max()));
}

bool wants_band_variant(const AnalysisConfig& c) {
    return c.band_consensus_bonus > 0.0f || std::isnan(c.band_consensus_bonus) ||
           c.enable_band_fusion || c.enable_mel_novelty;
}

class Estimators {
  public:
    Estimators(std::uint32_t sample_rate, const AnalysisConfig& config)
        : rate_(sample_rate),
          config_(config),
          options_(TempogramOptions::from_config(config)),
          band_(wants_band_variant(config)) {}

    const TempogramOptions& options() const { return options_; }

    // The estimate with the full-band novelty curve it was made from, its candidates cut to
    // `count`.
    Result<features::period::detail::TempogramPass> pass(const SharedSpectrogram& s,
                                                         std::size_t count) const {
        const auto& c = config_;
        auto r = s.feed ? features::period::detail::tempogram_pass_fed(
                              s.count, s.bins, s.feed, rate_, hop32(c.hop_size), used_options(),
                              c.min_bpm, c.max_bpm, c.bpm_resolution)
                        : features::period::detail::tempogram_pass(
                              s.frames, rate_, hop32(c.hop_size), used_options(), c.min_bpm,
                              c.max_bpm, c.bpm_resolution);
        if (r && r->estimate.candidates.size() > count) r->estimate.candidates.resize(count);
        return r;
    }

    // The same on a spectrogram at hand (the percussive one).
    Result<TempogramEstimate> with_candidates(std::span<const std::vector<float>> frames,
                                              std::size_t count) const {
        SharedSpectrogram kept;
        kept.frames = frames;
        kept.count = frames.size();
        auto r = pass(kept, count);
        if (!r) return std::unexpected(std::move(r.error()));
        return std::move(r->estimate);
    }

    const TempogramOptions* used_options() const { return band_ ? &options_ : nullptr; }

  private:
    std::uint32_t rate_;
    const AnalysisConfig& config_;
    TempogramOptions options_;
    bool band_;
};

// Dumps are assembled first and written at once, so that lines of concurrent calls interleave
// less.
void write_stderr(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

std::string gt_line(const AnalysisConfig& c) {
    return c.debug_gt_bpm ? fmt::format("GT bpm: {:.3f}\n", *c.debug_gt_bpm) : std::string();
}

void dump_base(const AnalysisConfig& c, const BpmEstimate& base, const Ambiguity& a) {
    std::string out =
        fmt::format("\n=== DEBUG base tempogram (track_id={}) ===\n", *c.debug_track_id);
    out += gt_line(c);
    out += fmt::format(
        "base_est: bpm={:.2f} conf={:.4f} agree={} (trap_low={} trap_high={} ambiguous={})\n",
        base.bpm, base.confidence, base.method_agreement, a.trap_low, a.trap_high, a.ambiguous);
    out += fmt::format(
        "ambiguity signals: family_competes={} (s_base={:.4f} s_2x={:.4f} s_half={:.4f}) "
        "weak_base={} fold_into_trap={}\n",
        a.family_competes, a.s_base, a.s_2x, a.s_half, a.weak_base, a.fold_into_trap);
    if (!a.ambiguous) out += "NOTE: multi-res not run (outside trap zones).\n";
    write_stderr(out);
}

void dump_multi_resolution(const AnalysisConfig& c, const BpmEstimate& base, const BpmEstimate& mr,
                           const Ambiguity& a, const MultiResolutionJudgement& j) {
    std::string out =
        fmt::format("\n=== DEBUG multi-res decision (track_id={}) ===\n", *c.debug_track_id);
    out += gt_line(c);
    out += fmt::format("base_est: bpm={:.2f} conf={:.4f} agree={}\n", base.bpm, base.confidence,
                       base.method_agreement);
    out += fmt::format("mr_est:   bpm={:.2f} conf={:.4f} agree={}\n", mr.bpm, mr.confidence,
                       mr.method_agreement);
    out += fmt::format("ambiguous(trap_low||trap_high)={}\n", a.trap_low || a.trap_high);
    out += fmt::format("rel={:.3f} family_related={} forbid_promote_high={}\n", j.rel,
                       j.family_related, j.forbid_promote_high);
    out += fmt::format("mr_better={} used_mr={}\n", j.better, j.better);
    write_stderr(out);
}

// Path A: candidates, the ambiguity test and the escalations.
TempogramOutcome escalating_path(std::span<const float> samples, const SharedSpectrogram& frames,
                                 std::uint32_t sample_rate, const AnalysisConfig& c,
                                 const Estimators& estimators) {
    TempogramOutcome out;
    const std::size_t k =
        std::max({c.tempogram_candidates_to_emit, c.tempogram_candidate_limit, std::size_t{10}});
    auto base = estimators.pass(frames, k);
    if (!base) {
        kTempogramStageLog.warn("Tempogram BPM detection failed: {}", base.error());
        return out;
    }
    const BpmEstimate b = base->estimate.estimate;
    TempogramEstimate current = base->estimate;
    const Ambiguity a = assess_ambiguity(b, current.candidates, c.bpm_resolution);
    if (c.debug_track_id) dump_base(c, b, a);

    bool multires_used = false;
    if (a.ambiguous) {
        // The shared spectrogram is the escalation's hop-512 one when the pipeline runs at 512.
        const features::period::detail::Hop512Pass hop512{
            base->estimate.candidates, base->full_curve, estimators.used_options()};
        auto mr = features::period::detail::multi_resolution_tempogram(
            samples, sample_rate, MultiResolutionParams::from_config(c), &estimators.options(),
            c.hop_size == 512 ? &hop512 : nullptr);
        if (!mr) {
            kTempogramStageLog.debug("Multi-resolution escalation skipped (failed): {}",
                                     mr.error());
        } else {
            const MultiResolutionJudgement j = judge_multi_resolution(b, mr->estimate, a);
            if (c.debug_track_id) dump_multi_resolution(c, b, mr->estimate, a, j);
            if (j.better) {
                current = std::move(*mr);
                multires_used = true;
            }
        }
    }

    bool percussive_used = false;
    if (a.ambiguous && c.enable_percussive_fallback && a.trap_low) {
        auto parts = features::onset::hpss_decompose(frames.frames, c.hpss_margin);
        if (!parts) {
            // Without a percussive spectrogram there is nothing to estimate from.
            kTempogramStageLog.debug("HPSS decomposition for percussive tempogram failed: {}",
                                     parts.error());
        } else if (auto p = estimators.with_candidates(parts->percussive, k); !p) {
            kTempogramStageLog.debug("Percussive tempogram fallback failed: {}", p.error());
        } else if (percussive_replaces(current.estimate, p->estimate, b.bpm, a.trap_low)) {
            current = std::move(*p);
            percussive_used = true;
        }
    }

    out.multires_triggered = a.ambiguous;
    out.multires_used = multires_used;
    out.percussive_triggered = a.ambiguous && a.trap_low;
    if (c.enable_percussive_fallback) out.percussive_used = percussive_used;
    kTempogramStageLog.debug(
        "Tempogram BPM estimate: {:.2f} (confidence: {:.3f}, method_agreement: {}, multi_res={})",
        current.estimate.bpm, current.estimate.confidence, current.estimate.method_agreement,
        a.ambiguous);
    out.estimate = current.estimate;
    if (c.emit_tempogram_candidates) out.candidates = std::move(current.candidates);
    return out;
}

}  // namespace

TempogramOutcome estimate_tempogram_tempo(std::span<const float> samples,
                                          const SharedSpectrogram& frames,
                                          std::uint32_t sample_rate, const AnalysisConfig& c) {
    const Estimators estimators(sample_rate, c);
    if (c.enable_multires_escalation) {
        return escalating_path(samples, frames, sample_rate, c, estimators);
    }
    TempogramOutcome out;
    if (c.emit_tempogram_candidates) {
        auto r = estimators.pass(frames, c.tempogram_candidate_limit);
        if (!r) {
            kTempogramStageLog.warn("Tempogram BPM detection failed: {}", r.error());
            return out;
        }
        kTempogramStageLog.debug(
            "Tempogram BPM estimate: {:.2f} (confidence: {:.3f}, method_agreement: {}, "
            "candidates_emitted={})",
            r->estimate.estimate.bpm, r->estimate.estimate.confidence,
            r->estimate.estimate.method_agreement, r->estimate.candidates.size());
        out.estimate = r->estimate.estimate;
        out.candidates = std::move(r->estimate.candidates);
        return out;
    }
    auto r = estimators.pass(frames, 0);
    if (!r) {
        kTempogramStageLog.warn("Tempogram BPM detection failed: {}", r.error());
        return out;
    }
    const BpmEstimate& e = r->estimate.estimate;
    kTempogramStageLog.debug(
        "Tempogram BPM estimate: {:.2f} (confidence: {:.3f}, method_agreement: {})", e.bpm,
        e.confidence, e.method_agreement);
    out.estimate = e;
    return out;
}

}  // namespace zorvat_dsp::detail
