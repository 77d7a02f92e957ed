#include "zorvat_dsp/features/beat_tracking/beat_grid.hpp"

#include <algorithm>
#include <cmath>

#include "format.hpp"
#include "interval_stats.hpp"
#include "numeric.hpp"
#include "refinement.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::beat_tracking {

namespace {

constexpr log::Logger kBeatGridLog{"zorvat_dsp::features::beat_tracking"};

std::vector<float> times_of(std::span<const BeatPosition> beats) {
    std::vector<float> out;
    out.reserve(beats.size());
    for (const auto& beat : beats) out.push_back(beat.time);
    return out;
}

bool earlier(const BeatPosition& a, const BeatPosition& b) {
    return AscendingNanLast{}(a.time, b.time);
}

}  // namespace

Result<std::vector<BeatPosition>> refine_beats(
    std::span<const tempo_variation::TempoSegment> segments, std::span<const float> sorted_onsets,
    std::span<const BeatPosition> first_pass, std::uint32_t sample_rate,
    bayesian::BayesianBeatTracker& tracker) {
    std::vector<BeatPosition> refined;
    for (const auto& segment : segments) {
        if (!segment.is_variable) {
            for (const auto& beat : first_pass) {
                if (segment.start <= beat.time && beat.time <= segment.end) refined.push_back(beat);
            }
            continue;
        }
        std::vector<float> inside;
        for (const float t : sorted_onsets) {
            if (segment.start <= t && t <= segment.end) inside.push_back(t);
        }
        if (inside.empty()) continue;
        const auto update = tracker.update_with_onsets(inside, sample_rate);
        if (!update) return std::unexpected(update.error());
        const auto [new_bpm, new_confidence] = *update;
        kBeatGridLog.debug("Segment [{}s-{}s]: BPM {} → {} (confidence: {})",
                           format_full(segment.start), format_full(segment.end),
                           format_full(segment.bpm), format_full(new_bpm),
                           format_full(new_confidence));
        const auto beats =
            hmm::track_beats(hmm::HmmBeatTracker{std::move(inside), new_bpm, sample_rate});
        if (beats) refined.insert(refined.end(), beats->begin(), beats->end());
    }
    std::stable_sort(refined.begin(), refined.end(), earlier);
    return refined;
}

Result<std::pair<BeatGrid, float>> generate_beat_grid(std::span<const float> onsets,
                                                      std::uint32_t sample_rate, float bpm,
                                                      float bpm_confidence) {
    if (!(bpm > 0.0f && bpm <= 300.0f)) {
        return invalid_input(fmt::format("Invalid BPM estimate: {:.2f}", bpm));
    }
    if (onsets.empty()) return invalid_input("Cannot generate beat grid: no onsets provided");
    kBeatGridLog.debug("Generating beat grid: BPM={}, confidence={}, {} onsets", format_full(bpm),
                       format_full(bpm_confidence), onsets.size());

    std::vector<float> sorted(onsets.begin(), onsets.end());
    std::stable_sort(sorted.begin(), sorted.end(), AscendingNanLast{});
    auto tracked = hmm::track_beats(hmm::HmmBeatTracker{sorted, bpm, sample_rate});
    if (!tracked) return std::unexpected(tracked.error());
    std::vector<BeatPosition> beats = std::move(*tracked);
    if (beats.empty()) return processing_error("HMM beat tracking produced no beats");

    const auto segments = tempo_variation::detect_tempo_variations(times_of(beats), bpm);
    if (!segments) return std::unexpected(segments.error());
    const bool varies = std::any_of(segments->begin(), segments->end(),
                                    [](const auto& segment) { return segment.is_variable; });
    kBeatGridLog.debug("Tempo variation detection: {} segments, has_variation={}", segments->size(),
                       varies);

    if (varies) {
        kBeatGridLog.debug("Tempo variation detected, refining beats with Bayesian tracker");
        bayesian::BayesianBeatTracker tracker(bpm, bpm_confidence);
        auto refined = refine_beats(*segments, sorted, beats, sample_rate, tracker);
        if (!refined) return std::unexpected(refined.error());
        if (!refined->empty()) {
            kBeatGridLog.debug("Refined beats using Bayesian tracker: {} beats", refined->size());
            beats = std::move(*refined);
        }
    }

    const auto signature = time_signature::detect_time_signature(times_of(beats), bpm);
    if (!signature) return std::unexpected(signature.error());
    kBeatGridLog.debug("Time signature detected: {} (confidence: {})",
                       time_signature::display(signature->first), format_full(signature->second));

    auto grid = generate_beat_grid_from_positions_with_time_sig(beats, signature->first, bpm);
    if (!grid) return std::unexpected(grid.error());
    const auto stability = compute_grid_stability(beats, bpm);
    if (!stability) return std::unexpected(stability.error());
    kBeatGridLog.debug("Beat grid generated: {} beats, {} downbeats, stability={}, time_sig={}",
                       grid->beats.size(), grid->downbeats.size(), format_full(*stability),
                       time_signature::display(signature->first));
    return std::pair{std::move(*grid), *stability};
}

Result<BeatGrid> generate_beat_grid_from_positions_with_time_sig(
    std::span<const BeatPosition> beats, TimeSignature signature, float bpm) {
    if (beats.empty()) return invalid_input("Cannot generate grid: no beat positions");
    std::vector<float> times = times_of(beats);
    std::stable_sort(times.begin(), times.end(), AscendingNanLast{});
    if (!(bpm > 0.0f)) {
        return invalid_input(fmt::format("Invalid BPM for downbeat detection: {:.2f}", bpm));
    }
    const float bar = (60.0f / bpm) * time_signature::beats_per_bar(signature);
    const float tolerance = 0.1f * bar;

    BeatGrid grid;
    grid.downbeats.push_back(times.front());
    for (std::size_t i = 1; i < times.size(); ++i) {
        const float t = times[i];
        if (std::fabs(t - (grid.downbeats.back() + bar)) <= tolerance) grid.downbeats.push_back(t);
    }
    grid.beats = std::move(times);
    grid.bars = grid.downbeats;
    return grid;
}

Result<float> compute_grid_stability(std::span<const BeatPosition> beats, float bpm) {
    if (beats.size() < 2) return 0.0f;
    if (!(bpm > 0.0f)) {
        return invalid_input(fmt::format("Invalid BPM for stability calculation: {:.2f}", bpm));
    }
    const auto intervals = positive_intervals(times_of(beats));
    if (intervals.empty()) return 0.0f;
    const auto stats = interval_stats(intervals);
    if (!(stats.mean > 1e-10f)) return 0.0f;
    const float cv = stats.deviation / stats.mean;
    return 1.0f / (1.0f + cv);
}

}  // namespace zorvat_dsp::features::beat_tracking
