#pragma once
// Set matching: a recording cut into 15-s windows every 5 s, each window's landmark pairs searched
// in the library's fingerprint index, the per-window hits turned into a tracklist.
//
// Threading: runs on the caller's thread with no lock; the index is read-only. The reporter is
// called on that thread.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <vector>

#include "lumbra_common/error.hpp"
#include "lumbra_engine/fingerprint.hpp"
#include "lumbra_engine/fingerprint_index.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_engine/tracklist.hpp"

namespace lumbra_library::recordings {

struct Matched {
    std::vector<lumbra_engine::fingerprint::Found> found;
    float duration = 0.0f;  // seconds, as the peaks measured it
};

// Window starts t = 5k while 5k + 7.5 < duration, in f32: every window's middle lies inside.
std::vector<float> probe_starts(float duration);

// Told (done, total) after every 20th window searched and after the last.
template <class R>
concept MatchReporter = std::invocable<R&, std::size_t, std::size_t>;

// The tracklist of a recording whose query pairs (ordered by anchor frame) are `query`. Ends
// early with "stopped" when `stop` is asked between windows.
template <MatchReporter Report>
lumbra_common::Result<std::vector<lumbra_engine::fingerprint::Found>> match_pairs(
    const lumbra_engine::fingerprint::Index& index,
    std::span<const lumbra_engine::fingerprint::Pair> query, float duration, Report&& report,
    std::stop_token stop = {}) {
    using lumbra_engine::fingerprint::Pair;
    using lumbra_engine::fingerprint::Window;
    const auto starts = probe_starts(duration);
    std::vector<Window> probes;
    probes.reserve(starts.size());
    std::vector<Pair> window;
    std::size_t cursor = 0;
    for (std::size_t i = 1; i <= starts.size(); ++i) {
        if (stop.stop_requested()) return lumbra_common::fail("stopped");
        const float t = starts[i - 1];
        const auto start = static_cast<std::uint32_t>(t / 0.016f);
        const auto end = static_cast<std::uint32_t>((t + 15.0f) / 0.016f);
        while (cursor < query.size() && query[cursor].frame < start) ++cursor;
        window.clear();
        for (std::size_t j = cursor; j < query.size() && query[j].frame < end; ++j) {
            Pair relative = query[j];
            relative.frame -= start;
            window.push_back(relative);
        }
        probes.emplace_back(t, index.search(window, 4));
        if (i % 20 == 0 || i == starts.size()) report(i, starts.size());
    }
    return lumbra_engine::fingerprint::tracklist(probes, 5.0f);
}

// The tracklist and the measured duration of the recording at `path`. A stop asked for ends the
// peaks at their next minute and the search at its next window, with "stopped".
template <MatchReporter Report>
lumbra_common::Result<Matched> recording_match(const lumbra_engine::fingerprint::Index& index,
                                               const std::filesystem::path& path, Report&& report,
                                               std::stop_token stop = {}) {
    auto peaks = lumbra_engine::fingerprint::recording_peaks(path, stop);
    if (!peaks) return std::unexpected(peaks.error());
    const auto query = lumbra_engine::fingerprint::pairs(peaks->peaks);
    auto found = match_pairs(index, query, peaks->duration, report, stop);
    if (!found) return std::unexpected(found.error());
    return Matched{std::move(*found), peaks->duration};
}

}  // namespace lumbra_library::recordings
