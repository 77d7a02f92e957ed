#include "zorvat_dsp/features/period/comb_filter.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "features/period/bpm_steps.hpp"
#include "features/period/size_cast.hpp"
#include "numeric.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::period {

namespace {

constexpr log::Logger kCombFilterLog{"zorvat_dsp::features::period::comb_filter"};

// Whether the onset nearest to `expected` lies within `tolerance`. Nearest is the first onset
// (in sorted order) with the smallest distance truncated to whole samples, as a full scan would
// find it; a binary search finds the same one because the truncated distance falls towards
// `expected` and rises after it.
bool hit(std::span<const float> sorted, float expected, float tolerance) {
    auto truncated = [&](std::size_t i) {
        return detail::saturating_size(std::fabs(sorted[i] - expected));
    };
    const std::size_t right = static_cast<std::size_t>(
        std::lower_bound(sorted.begin(), sorted.end(), expected) - sorted.begin());
    std::size_t nearest = right;
    if (right > 0) {
        const std::size_t left_distance = truncated(right - 1);
        if (right == sorted.size() || left_distance <= truncated(right)) {
            // The earliest onset left of `expected` at that same truncated distance.
            std::size_t lo = 0;
            std::size_t hi = right - 1;
            while (lo < hi) {
                const std::size_t mid = lo + (hi - lo) / 2;
                if (truncated(mid) > left_distance) {
                    lo = mid + 1;
                } else {
                    hi = mid;
                }
            }
            nearest = lo;
        }
    }
    return std::fabs(sorted[nearest] - expected) <= tolerance;
}

}  // namespace

Result<std::vector<BpmCandidate>> estimate_bpm_from_comb_filter(
    std::span<const std::uint64_t> onsets, std::uint32_t sample_rate, float min_bpm, float max_bpm,
    float bpm_resolution) {
    kCombFilterLog.debug(
        "Comb filter BPM estimation: {} onsets, sample_rate={}, BPM range=[{:.1f}, "
        "{:.1f}], resolution={:.2f}",
        onsets.size(), sample_rate, min_bpm, max_bpm, bpm_resolution);
    if (onsets.empty()) return invalid_input("Empty onset list");
    if (sample_rate == 0) return invalid_input("Invalid sample rate: 0");
    if (!(min_bpm > 0.0f && max_bpm > 0.0f && min_bpm < max_bpm)) {
        return invalid_input(fmt::format("Invalid BPM range: [{:.1f}, {:.1f}]", min_bpm, max_bpm));
    }
    const auto bpms = detail::bpm_steps(min_bpm, max_bpm + 1e-10f, bpm_resolution);
    if (!bpms) return invalid_input(fmt::format("Invalid BPM resolution: {:.2f}", bpm_resolution));
    std::vector<BpmCandidate> candidates;
    if (onsets.size() == 1) {
        kCombFilterLog.warn("Too few onsets for comb filter: {}", onsets.size());
        return candidates;
    }

    // Distances are taken in f32, as the positions themselves would be.
    std::vector<float> sorted(onsets.size());
    std::transform(onsets.begin(), onsets.end(), sorted.begin(),
                   [](std::uint64_t onset) { return static_cast<float>(onset); });
    std::sort(sorted.begin(), sorted.end());
    const float last = sorted.back();
    const float rate = static_cast<float>(sample_rate);

    candidates.reserve(bpms->size());
    for (const float bpm : *bpms) {
        const float period = 60.0f * rate / bpm;
        // An infinite period (a subnormal tempo) would put beat 0 at 0 · inf.
        if (!(period >= 1.0f) || !std::isfinite(period)) {
            return numerical_error(
                fmt::format("Invalid period: {:.2f} samples for BPM {:.2f}", period, bpm));
        }
        const std::size_t beats = detail::saturating_size(std::ceil(last / period));
        const float tolerance = std::clamp(0.1f * 120.0f / bpm, 0.05f, 0.15f) * period;
        std::size_t hits = 0;
        for (std::size_t k = 0; k <= beats; ++k) {
            if (hit(sorted, period * static_cast<float>(k), tolerance)) ++hits;
        }
        candidates.push_back({bpm, static_cast<float>(hits) / static_cast<float>(beats + 1)});
    }

    float best = 0.0f;
    for (const auto& candidate : candidates) best = std::max(best, candidate.confidence);
    for (auto& candidate : candidates) {
        candidate.confidence = best > 1e-10f ? candidate.confidence / best : 0.0f;
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return DescendingNanLast{}(a.confidence, b.confidence);
    });
    std::erase_if(candidates,
                  [](const auto& candidate) { return !(candidate.confidence >= 0.1f); });
    kCombFilterLog.debug("Comb filter found {} BPM candidates (max confidence: {:.3f})",
                         candidates.size(),
                         candidates.empty() ? 0.0f : candidates.front().confidence);
    return candidates;
}

}  // namespace zorvat_dsp::features::period
