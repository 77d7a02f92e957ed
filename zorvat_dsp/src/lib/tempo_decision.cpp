#include "lib/tempo_decision.hpp"

#include <algorithm>
#include <cmath>

#include "numeric.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::detail {
namespace {

constexpr log::Logger kTempoDecisionLog{"zorvat_dsp"};

float best_score_near(std::span<const TempogramCandidate> candidates, float bpm, float tol) {
    float best = 0.0f;
    for (const auto& c : candidates) {
        if (std::fabs(c.bpm - bpm) <= tol && c.score > best) best = c.score;
    }
    return best;
}

bool in_family(float rel) {
    return std::fabs(rel - 2.0f) < 0.05f || std::fabs(rel - 1.5f) < 0.05f ||
           std::fabs(rel - 4.0f / 3.0f) < 0.05f;
}

float ratio(float reference, float other) {
    return reference > 1e-6f ? std::max(other / reference, reference / other) : 1.0f;
}

}  // namespace

Ambiguity assess_ambiguity(const BpmEstimate& base, std::span<const TempogramCandidate> candidates,
                           float bpm_resolution) {
    Ambiguity a;
    const float b = base.bpm;
    a.trap_low = b >= 55.0f && b <= 80.0f;
    a.trap_high = b >= 170.0f && b <= 200.0f;
    const float tol = std::fmax(bpm_resolution, 2.0f);
    a.s_base = best_score_near(candidates, b, tol);
    a.s_2x = best_score_near(candidates, 2.0f * b, tol);
    a.s_half = best_score_near(candidates, b / 2.0f, tol);
    a.family_competes = (a.s_2x > 0.0f && a.s_2x >= 0.9f * a.s_base) ||
                        (a.s_half > 0.0f && a.s_half >= 0.9f * a.s_base);
    a.fold_into_trap = 2.0f * b >= 170.0f && 2.0f * b <= 200.0f;
    a.weak_base = base.confidence < 0.06f || base.method_agreement == 0;
    a.ambiguous =
        a.trap_low || a.trap_high || a.family_competes || (a.weak_base && a.fold_into_trap);
    return a;
}

MultiResolutionJudgement judge_multi_resolution(const BpmEstimate& base,
                                                const BpmEstimate& multi_resolution,
                                                const Ambiguity& ambiguity) {
    MultiResolutionJudgement j;
    const float b = base.bpm;
    const float m = multi_resolution.bpm;
    const float c = base.confidence;
    const float cm = multi_resolution.confidence;
    j.rel = ratio(b, m);
    j.family_related = in_family(j.rel);
    j.forbid_promote_high = b <= 180.0f && m > 180.0f;
    if (!j.forbid_promote_high) {
        j.better = cm >= c + 0.05f ||
                   (multi_resolution.method_agreement > base.method_agreement && cm >= 0.9f * c) ||
                   (cm >= 0.88f * c && (ambiguity.trap_low || ambiguity.trap_high) &&
                    j.family_related && ((m >= 70.0f && m <= 180.0f) || b > 180.0f));
    }
    return j;
}

bool percussive_replaces(const BpmEstimate& current, const BpmEstimate& percussive, float base_bpm,
                         bool trap_low) {
    const float p = percussive.bpm;
    const float cx = current.confidence;
    const float cp = percussive.confidence;
    if (!in_family(ratio(current.bpm, p))) return false;
    if (!(p >= 70.0f && p <= 180.0f)) return false;
    return cp >= cx + 0.04f || ((base_bpm < 95.0f || trap_low) && cp >= 0.85f * cx) ||
           (percussive.method_agreement > current.method_agreement && cp >= 0.92f * cx);
}

FinalTempo fuse_tempo(const std::optional<BpmEstimate>& legacy,
                      const std::optional<BpmEstimate>& tempogram, bool force_legacy,
                      bool enable_fusion) {
    const auto from = [](const std::optional<BpmEstimate>& e) {
        return e ? FinalTempo{e->bpm, e->confidence} : FinalTempo{};
    };
    if (force_legacy) return from(legacy);
    if (!enable_fusion) return tempogram ? from(tempogram) : from(legacy);
    if (!tempogram) return from(legacy);

    const float t = tempogram->bpm;
    const float ct = tempogram->confidence;
    const std::uint32_t at = tempogram->method_agreement;
    if (!legacy || (legacy->bpm <= 0.0f && t > 0.0f)) {
        if (!(t > 0.0f)) return {};
        kTempoDecisionLog.debug(
            "BPM fusion (validator): tempogram {:.2f} kept; no legacy estimate available; "
            "temp_agree={}",
            t, at);
        return {t, clamp01(ct)};
    }
    if (!(t > 0.0f)) return from(legacy);

    const float l = legacy->bpm;
    bool agree = std::fabs(l - t) <= 2.0f;
    for (const float k : {0.5f, 2.0f, 2.0f / 3.0f, 1.5f})
        agree = agree || std::fabs(l - k * t) <= 2.0f;
    if (agree) {
        const float confidence = clamp01(clamp01(ct) + 0.12f * clamp01(legacy->confidence));
        kTempoDecisionLog.debug(
            "BPM fusion (validator): tempogram {:.2f} kept; legacy {:.2f} validates (agree≈true); "
            "conf {:.3f}->{:.3f}; temp_agree={}",
            t, l, ct, confidence, at);
        return {t, confidence};
    }
    const float confidence = clamp01(0.9f * clamp01(ct));
    kTempoDecisionLog.debug(
        "BPM fusion (validator): tempogram {:.2f} kept; legacy {:.2f} disagrees; conf "
        "{:.3f}->{:.3f}; temp_agree={}",
        t, l, ct, confidence, at);
    return {t, confidence};
}

}  // namespace zorvat_dsp::detail
