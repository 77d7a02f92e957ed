#pragma once
// A take searched the way the set matcher searches it, for the tests that match whole sets.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingerprint/recording_stream.hpp"
#include "lumbra_engine/fingerprint_index.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_engine/tracklist.hpp"

namespace lumbra_engine::fingerprint::testing {

// Probe windows of 15 s every 5 s while the window's middle lies inside the recording.
inline std::vector<Found> match(const RecordingPeaks& recording, const Index& index) {
    const std::vector<Pair> query = pairs(recording.peaks);
    std::vector<Window> probes;
    std::size_t cursor = 0;
    for (std::uint32_t k = 0; 5.0f * k + 7.5f < recording.duration; ++k) {
        const float t = 5.0f * k;
        const auto start = static_cast<std::uint32_t>(t / 0.016f);
        const auto end = static_cast<std::uint32_t>((t + 15.0f) / 0.016f);
        while (cursor < query.size() && query[cursor].frame < start) ++cursor;
        std::vector<Pair> window;
        for (std::size_t i = cursor; i < query.size() && query[i].frame < end; ++i) {
            Pair p = query[i];
            p.frame -= start;
            window.push_back(p);
        }
        probes.push_back({t, index.search(window, 4)});
    }
    return tracklist(probes, 5.0f);
}

inline std::vector<Found> match(const WavStream& take, const Index& index) {
    auto recording = stream_peaks(take);
    EXPECT_TRUE(recording.has_value());
    if (!recording) return {};
    return match(*recording, index);
}

}  // namespace lumbra_engine::fingerprint::testing
