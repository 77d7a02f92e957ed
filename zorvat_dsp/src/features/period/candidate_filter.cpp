#include "zorvat_dsp/features/period/candidate_filter.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::period {

namespace {

constexpr log::Logger kCandidateFilterLog{"zorvat_dsp::features::period::candidate_filter"};

bool reasonable(float bpm) {
    return bpm >= 60.0f && bpm <= 180.0f;
}

struct Cluster {
    float bpm;
    float confidence_sum;
    std::uint32_t count;
    float largest;
};

void correct_octave_errors(std::vector<BpmCandidate>& autocorrelation,
                           std::span<const BpmCandidate> comb_top, float ratio_tolerance) {
    for (BpmCandidate& a : autocorrelation) {
        for (const BpmCandidate& c : comb_top) {
            const float ratio = a.bpm / c.bpm;
            if (std::fabs(ratio * 0.5f - 1.0f) < ratio_tolerance &&
                (reasonable(c.bpm) || a.bpm > 200.0f || a.bpm < 30.0f)) {
                kCandidateFilterLog.debug(
                    "Octave error detected (2x): autocorr={:.2f}, comb={:.2f}, "
                    "ratio={:.3f}, correcting to {:.2f}",
                    a.bpm, c.bpm, ratio, c.bpm);
                a.bpm = c.bpm;
                break;
            }
        }
    }
    for (BpmCandidate& a : autocorrelation) {
        for (const BpmCandidate& c : comb_top) {
            if (std::fabs((c.bpm / a.bpm) * 0.5f - 1.0f) < ratio_tolerance && reasonable(c.bpm)) {
                kCandidateFilterLog.debug(
                    "Octave error detected (0.5x): autocorr={:.2f}, comb={:.2f}, "
                    "ratio={:.3f}, correcting to {:.2f}",
                    a.bpm, c.bpm, a.bpm / c.bpm, c.bpm);
                a.bpm = c.bpm;
                break;
            }
        }
    }
}

bool direct_support(std::span<const BpmCandidate> list, float bpm) {
    return std::any_of(list.begin(), list.end(),
                       [&](const BpmCandidate& x) { return std::fabs(x.bpm - bpm) < 2.5f; });
}

bool harmonic_support(std::span<const BpmCandidate> list, float bpm) {
    return std::any_of(list.begin(), list.end(), [&](const BpmCandidate& x) {
        const float rho = std::max(x.bpm / bpm, bpm / x.bpm);
        return std::fabs(rho - 2.0f) < 0.1f || std::fabs(rho - 1.5f) < 0.1f;
    });
}

std::span<const BpmCandidate> head(const std::vector<BpmCandidate>& list, std::size_t count) {
    return std::span<const BpmCandidate>(list).first(std::min(count, list.size()));
}

}  // namespace

bool precedes_in_range_order(const BpmEstimate& x, const BpmEstimate& y) {
    const bool x_in = reasonable(x.bpm);
    const bool y_in = reasonable(y.bpm);
    const float sx = x_in ? x.confidence : x.confidence * 0.5f;
    const float sy = y_in ? y.confidence : y.confidence * 0.5f;
    if (std::fabs(sx - sy) < 0.5f && x_in != y_in) return x_in;
    if (sx > sy) return true;
    if (sx < sy) return false;
    return x.method_agreement > y.method_agreement;
}

void sort_in_range_order(std::vector<BpmEstimate>& estimates) {
    for (std::size_t i = 1; i < estimates.size(); ++i) {
        for (std::size_t j = i; j > 0 && precedes_in_range_order(estimates[j], estimates[j - 1]);
             --j) {
            std::swap(estimates[j], estimates[j - 1]);
        }
    }
}

Result<std::vector<BpmEstimate>> merge_bpm_candidates(std::vector<BpmCandidate> autocorrelation,
                                                      std::vector<BpmCandidate> comb,
                                                      float octave_tolerance_cents) {
    kCandidateFilterLog.debug(
        "Merging BPM candidates: {} autocorr, {} comb, octave_tolerance={:.1f} cents",
        autocorrelation.size(), comb.size(), octave_tolerance_cents);
    std::vector<BpmEstimate> estimates;
    if (autocorrelation.empty() && comb.empty()) return estimates;

    const float ratio_tolerance = std::pow(2.0f, octave_tolerance_cents / 1200.0f) - 1.0f;
    const auto comb_top = head(comb, 3);
    if (!autocorrelation.empty() && !comb_top.empty()) {
        correct_octave_errors(autocorrelation, comb_top, ratio_tolerance);
    }

    bool disagreement = false;
    if (!autocorrelation.empty() && !comb.empty()) {
        const float gap = std::fabs(autocorrelation[0].bpm - comb[0].bpm);
        disagreement = gap > 10.0f && gap < 50.0f;
    }

    std::vector<BpmCandidate> limited(
        autocorrelation.begin(),
        autocorrelation.begin() +
            static_cast<std::ptrdiff_t>(std::min<std::size_t>(10, autocorrelation.size())));
    std::size_t added = 0;
    for (const BpmCandidate& a : autocorrelation) {
        if (!reasonable(a.bpm)) continue;
        const bool apart = std::all_of(limited.begin(), limited.end(), [&](const BpmCandidate& l) {
            return std::fabs(a.bpm - l.bpm) >= 1.0f;
        });
        if (apart) {
            limited.push_back(a);
            ++added;
        }
    }
    if (added > 0) {
        kCandidateFilterLog.debug(
            "Added {} reasonable-range autocorrelation candidates (60-180 BPM) to limited "
            "list",
            added);
    }
    const auto comb_limited = head(comb, 10);

    std::vector<Cluster> clusters;
    auto feed = [&](const BpmCandidate& candidate) {
        for (Cluster& cluster : clusters) {
            if (std::fabs(candidate.bpm - cluster.bpm) <= 2.0f) {
                const auto count = static_cast<float>(cluster.count);
                cluster.bpm = (candidate.bpm + cluster.bpm * count) / (count + 1.0f);
                cluster.confidence_sum += candidate.confidence;
                cluster.count += 1;
                cluster.largest = std::max(cluster.largest, candidate.confidence);
                return;
            }
        }
        clusters.push_back({candidate.bpm, candidate.confidence, 1, candidate.confidence});
    };
    for (const BpmCandidate& candidate : limited) feed(candidate);
    for (const BpmCandidate& candidate : comb_limited) feed(candidate);

    for (const Cluster& cluster : clusters) {
        float confidence;
        if (cluster.count >= 2) {
            const float mean = cluster.confidence_sum / static_cast<float>(cluster.count);
            confidence = std::min((mean + cluster.largest) * 0.5f * 1.2f, 1.0f);
        } else {
            confidence = std::min(cluster.confidence_sum, 1.0f);
            if (disagreement) confidence *= 0.7f;
        }
        estimates.push_back({cluster.bpm, confidence, cluster.count});
    }

    const auto auto_top = head(limited, 5);
    const auto comb_five = comb_limited.first(std::min<std::size_t>(5, comb_limited.size()));
    for (BpmEstimate& estimate : estimates) {
        const float b = estimate.bpm;
        const bool direct_a = direct_support(auto_top, b);
        const bool direct_c = direct_support(comb_five, b);
        if (direct_a && direct_c) {
            const float before = estimate.confidence;
            estimate.confidence *= 1.5f;
            kCandidateFilterLog.debug(
                "Consensus boost (direct): {:.2f} BPM (confidence: {:.3f} → {:.3f})", b, before,
                estimate.confidence);
        } else if ((direct_a && harmonic_support(comb_five, b)) ||
                   (direct_c && harmonic_support(auto_top, b))) {
            const float before = estimate.confidence;
            estimate.confidence *= 1.3f;
            kCandidateFilterLog.debug(
                "Consensus boost (harmonic): {:.2f} BPM (confidence: {:.3f} → {:.3f})", b, before,
                estimate.confidence);
        }
        if (direct_c && reasonable(b)) {
            const float before = estimate.confidence;
            estimate.confidence *= 1.4f;
            kCandidateFilterLog.debug(
                "Consensus boost (reasonable range): {:.2f} BPM (confidence: {:.3f} → {:.3f})", b,
                before, estimate.confidence);
        }
    }

    const std::size_t top_count = std::min<std::size_t>(5, estimates.size());
    const auto in_top = static_cast<std::size_t>(
        std::count_if(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(top_count),
                      [](const BpmEstimate& e) { return reasonable(e.bpm); }));
    const auto in_all = static_cast<std::size_t>(
        std::count_if(estimates.begin(), estimates.end(),
                      [](const BpmEstimate& e) { return reasonable(e.bpm); }));
    if (in_top == 0) {
        const auto first = std::find_if(estimates.begin(), estimates.end(),
                                        [](const BpmEstimate& e) { return reasonable(e.bpm); });
        if (first != estimates.end()) {
            kCandidateFilterLog.debug(
                "Safety boost: No reasonable-range candidate in top 5, boosting {:.2f} BPM "
                "(was at position {}, confidence: {:.3f})",
                first->bpm, first - estimates.begin() + 1, first->confidence);
            first->confidence *= 2.0f;
        } else {
            kCandidateFilterLog.warn(
                "No reasonable-range candidates (60-180 BPM) found in merged estimates! "
                "Total estimates: {}",
                estimates.size());
        }
    }
    kCandidateFilterLog.debug("Reasonable-range estimates: {} in top 5, {} in total", in_top,
                              in_all);

    sort_in_range_order(estimates);
    kCandidateFilterLog.debug(
        "Merged to {} BPM estimates (best: {:.2f} BPM, confidence: {:.3f}, agreement: {})",
        estimates.size(), estimates.front().bpm, estimates.front().confidence,
        estimates.front().method_agreement);
    return estimates;
}

}  // namespace zorvat_dsp::features::period
