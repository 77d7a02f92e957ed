#include "zorvat_dsp/features/beat_tracking/tempo_variation.hpp"

#include <algorithm>

#include "interval_stats.hpp"

namespace zorvat_dsp::features::beat_tracking::tempo_variation {

Result<std::vector<TempoSegment>> detect_tempo_variations(std::span<const float> beat_times,
                                                          float nominal_bpm) {
    if (beat_times.size() < 4) {
        const float first = beat_times.empty() ? 0.0f : beat_times.front();
        const float last = beat_times.empty() ? 0.0f : beat_times.back();
        return std::vector<TempoSegment>{{first, last, nominal_bpm, 0.5f, false}};
    }
    if (!(nominal_bpm > 1e-10f)) {
        return invalid_input(fmt::format("Invalid nominal BPM: {:.2f}", nominal_bpm));
    }
    const float first = beat_times.front();
    const float last = beat_times.back();
    const float span = last - first;
    const TempoSegment whole{first, last, nominal_bpm, 0.8f, false};
    if (span < 2.0f) return std::vector<TempoSegment>{whole};

    const float window = std::min(std::max(span * 0.25f, 4.0f), 8.0f);
    const float hop = window / 2.0f;
    std::vector<TempoSegment> segments;
    std::vector<float> inside;
    for (float s = first; s < last;) {
        const float e = std::min(s + window, last);
        inside.clear();
        std::size_t ahead = 0;  // beats at or after s, the only ones later windows can hold
        for (const float t : beat_times) {
            if (s <= t) ++ahead;
            if (s <= t && t <= e) inside.push_back(t);
        }
        if (inside.size() >= 3) {
            const auto intervals = positive_intervals(inside);
            if (!intervals.empty()) {
                const auto stats = interval_stats(intervals);
                float cv = 0.0f;
                float bpm = nominal_bpm;
                if (stats.mean > 1e-10f) {
                    cv = stats.deviation / stats.mean;
                    bpm = 60.0f / stats.mean;
                }
                const float confidence = std::max(1.0f - std::min(cv / 0.3f, 1.0f), 0.0f);
                segments.push_back({s, e, bpm, confidence, cv > 0.15f});
            }
        }
        // No later window can reach 3 beats; this also ends the walk towards a far or infinite
        // last time at once.
        if (ahead < 3) break;
        const float next = s + hop;
        // Past about 2^27 s a hop no longer moves s in f32; stop rather than loop forever.
        if (!(next > s)) break;
        s = next;
    }
    if (segments.empty()) segments.push_back(whole);
    return segments;
}

}  // namespace zorvat_dsp::features::beat_tracking::tempo_variation
