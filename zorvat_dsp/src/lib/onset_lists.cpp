#include "lib/onset_lists.hpp"

#include <algorithm>
#include <limits>

#include "zorvat_dsp/features/onset/consensus.hpp"
#include "zorvat_dsp/features/onset/hfc.hpp"
#include "zorvat_dsp/features/onset/hpss.hpp"
#include "zorvat_dsp/features/onset/spectral_flux.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::detail {
namespace {

constexpr log::Logger kOnsetListsLog{"zorvat_dsp"};

void sort_unique(std::vector<std::uint64_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

std::vector<std::uint64_t> frames_to_positions(std::span<const std::size_t> frames,
                                               std::uint64_t hop_size, std::uint64_t sample_count) {
    std::vector<std::uint64_t> out;
    out.reserve(frames.size());
    for (const std::size_t f : frames) {
        if (hop_size != 0 && f > std::numeric_limits<std::uint64_t>::max() / hop_size) continue;
        const std::uint64_t position = static_cast<std::uint64_t>(f) * hop_size;
        if (position < sample_count) out.push_back(position);
    }
    sort_unique(out);
    return out;
}

namespace {

// The vote over the detections; `spectrogram` (when not empty) for the HPSS detector.
OnsetLists vote(std::vector<std::uint64_t> energy_flux,
                Result<std::vector<std::size_t>> spectral_flux,
                Result<std::vector<std::size_t>> hfc_frames,
                std::span<const std::vector<float>> spectrogram, std::uint64_t sample_count,
                std::uint32_t sample_rate, const AnalysisConfig& config) {
    using namespace features::onset;
    const float percentile = config.onset_threshold_percentile;
    const auto to_positions = [&](const std::vector<std::size_t>& frames) {
        return frames_to_positions(frames, config.hop_size, sample_count);
    };

    std::vector<std::uint64_t> spectral;
    if (spectral_flux) {
        spectral = to_positions(*spectral_flux);
    } else {
        kOnsetListsLog.warn("Spectral flux onset detection failed: {}", spectral_flux.error());
    }
    std::vector<std::uint64_t> hfc;
    if (hfc_frames) {
        hfc = to_positions(*hfc_frames);
    } else {
        kOnsetListsLog.warn("HFC onset detection failed: {}", hfc_frames.error());
    }
    std::vector<std::uint64_t> hpss;
    if (config.enable_hpss_onsets && !spectrogram.empty()) {
        auto parts = hpss_decompose(spectrogram, config.hpss_margin);
        auto frames = parts ? detect_hpss_onsets(parts->percussive, percentile)
                            : Result<std::vector<std::size_t>>(std::unexpected(parts.error()));
        if (frames) {
            hpss = to_positions(*frames);
        } else {
            kOnsetListsLog.warn("HPSS onset detection failed: {}", frames.error());
        }
    }
    kOnsetListsLog.debug(
        "Onset detectors: energy_flux(samples)={}, spectral_flux(samples)={}, hfc(samples)={}, "
        "hpss(samples)={}",
        energy_flux.size(), spectral.size(), hfc.size(), hpss.size());

    auto voted = vote_onsets(energy_flux, std::move(spectral), std::move(hfc), std::move(hpss),
                             config.onset_consensus_weights, config.onset_consensus_tolerance_ms,
                             sample_rate);
    if (!voted) {
        kOnsetListsLog.warn("Onset consensus voting failed: {}", voted.error());
        return {energy_flux, energy_flux};
    }
    std::vector<std::uint64_t> strong;
    std::vector<std::uint64_t> clusters;
    for (const auto& c : *voted) {
        if (c.method_count >= 2) strong.push_back(c.sample_position);
        clusters.push_back(c.sample_position);
    }
    const std::size_t strong_count = strong.size();
    sort_unique(strong);
    sort_unique(clusters);
    std::vector<std::uint64_t>& chosen = strong.empty() ? clusters : strong;
    if (chosen.empty()) {
        kOnsetListsLog.debug("Onset consensus produced no candidates; using energy-flux onsets");
        return {energy_flux, energy_flux};
    }
    kOnsetListsLog.debug(
        "Onset consensus: chosen {} onsets (strong>=2 methods: {}, total_clusters: {})",
        chosen.size(), strong_count, voted->size());
    return {chosen, chosen};
}

}  // namespace

OnsetLists choose_onsets(std::vector<std::uint64_t> energy_flux,
                         std::span<const std::vector<float>> spectrogram,
                         std::uint64_t sample_count, std::uint32_t sample_rate,
                         const AnalysisConfig& config) {
    using namespace features::onset;
    if (!config.enable_onset_consensus || spectrogram.empty()) {
        return {energy_flux, energy_flux};
    }
    const float percentile = config.onset_threshold_percentile;
    auto spectral = detect_spectral_flux_onsets(spectrogram, percentile);
    auto hfc = detect_hfc_onsets(spectrogram, sample_rate, percentile);
    return vote(std::move(energy_flux), std::move(spectral), std::move(hfc), spectrogram,
                sample_count, sample_rate, config);
}

OnsetLists choose_onsets(std::vector<std::uint64_t> energy_flux, std::size_t frame_count,
                         Result<std::vector<std::size_t>> spectral_flux,
                         Result<std::vector<std::size_t>> hfc, std::uint64_t sample_count,
                         std::uint32_t sample_rate, const AnalysisConfig& config) {
    if (!config.enable_onset_consensus || frame_count == 0) return {energy_flux, energy_flux};
    return vote(std::move(energy_flux), std::move(spectral_flux), std::move(hfc), {}, sample_count,
                sample_rate, config);
}

}  // namespace zorvat_dsp::detail
