#include "zorvat_dsp/features/onset/consensus.hpp"

#include <algorithm>
#include <bitset>

#include "numeric.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::onset {

namespace {

constexpr log::Logger kConsensusLog{"zorvat_dsp::features::onset::consensus"};

struct OnsetWithMethod {
    std::uint64_t sample_position;
    std::size_t method;
    float weight;
};

struct Cluster {
    unsigned __int128 position_sum = 0;
    std::uint64_t members = 0;
    std::uint64_t last = 0;  // the largest member so far
    float weight_sum = 0.0f;
    std::bitset<4> methods;
};

}  // namespace

Result<std::vector<OnsetCandidate>> vote_onsets(
    std::vector<std::uint64_t> energy_flux, std::vector<std::uint64_t> spectral_flux,
    std::vector<std::uint64_t> hfc, std::vector<std::uint64_t> hpss,
    const std::array<float, 4>& weights, std::uint32_t tolerance_ms, std::uint32_t sample_rate) {
    if (sample_rate == 0) return invalid_input("Sample rate must be > 0");
    if (tolerance_ms == 0) return invalid_input("Tolerance must be > 0");
    for (const float weight : weights) {
        if (weight < 0.0f) return invalid_input("Weights must be non-negative");
    }
    kConsensusLog.debug(
        "Voting on onsets: energy_flux={}, spectral_flux={}, hfc={}, hpss={}, tolerance={}ms",
        energy_flux.size(), spectral_flux.size(), hfc.size(), hpss.size(), tolerance_ms);

    std::vector<OnsetWithMethod> tagged;
    tagged.reserve(energy_flux.size() + spectral_flux.size() + hfc.size() + hpss.size());
    const std::vector<std::uint64_t>* lists[] = {&energy_flux, &spectral_flux, &hfc, &hpss};
    for (std::size_t method = 0; method < 4; ++method) {
        for (const std::uint64_t position : *lists[method]) {
            tagged.push_back({position, method, weights[method]});
        }
    }
    if (tagged.empty()) return std::vector<OnsetCandidate>{};
    std::stable_sort(tagged.begin(), tagged.end(), [](const auto& a, const auto& b) {
        return a.sample_position < b.sample_position;
    });

    const float tolerance_f =
        static_cast<float>(tolerance_ms) / 1000.0f * static_cast<float>(sample_rate);
    const auto tolerance = static_cast<std::uint64_t>(tolerance_f);

    // Taken in ascending order, an onset joins the first cluster holding a member within the
    // tolerance. Every member lies at or below it, so only the newest cluster's largest member can
    // be that close: any older cluster already had a later onset pass it by more than the
    // tolerance. Scanning just the newest cluster therefore gives the full scan's clusters.
    std::vector<Cluster> clusters;
    for (const OnsetWithMethod& onset : tagged) {
        if (clusters.empty() || onset.sample_position - clusters.back().last > tolerance) {
            clusters.emplace_back();
        }
        Cluster& cluster = clusters.back();
        cluster.position_sum += onset.sample_position;
        cluster.members += 1;
        cluster.last = onset.sample_position;
        cluster.weight_sum += onset.weight;
        cluster.methods.set(onset.method);
    }

    const float total_weight = weights[0] + weights[1] + weights[2] + weights[3];
    std::vector<OnsetCandidate> candidates;
    candidates.reserve(clusters.size());
    for (const Cluster& cluster : clusters) {
        OnsetCandidate candidate;
        candidate.sample_position =
            static_cast<std::uint64_t>(cluster.position_sum / cluster.members);
        candidate.time_seconds =
            static_cast<float>(candidate.sample_position) / static_cast<float>(sample_rate);
        candidate.method_count = static_cast<std::uint32_t>(cluster.methods.count());
        candidate.confidence =
            total_weight > 0.0f ? clamp01(cluster.weight_sum / total_weight) : 0.0f;
        candidates.push_back(candidate);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return DescendingNanLast{}(a.confidence, b.confidence);
    });
    kConsensusLog.debug("Consensus voting produced {} onset candidates", candidates.size());
    return candidates;
}

}  // namespace zorvat_dsp::features::onset
