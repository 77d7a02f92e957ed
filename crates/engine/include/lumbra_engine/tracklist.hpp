#pragma once
// From per-window index hits of a recording to the tracks heard in it, and the tidying rules the
// catalogue applies again to stored tracklists. Pure functions; times are seconds of the recording.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lumbra_engine/fingerprint_index.hpp"

namespace lumbra_engine::fingerprint {

// One track heard in a recording.
struct Found {
    std::optional<float> strong_at;  // first window start where it was the window's strong top hit
    std::uint32_t track = 0;
    float start = 0.0f;       // start of the first window that found it
    float end = 0.0f;         // start of the last such window plus one hop
    float speed = 1.0f;       // from the hit that opened it
    float offset = 0.0f;      // track seconds at `start`
    std::uint32_t votes = 0;  // the most votes seen
    bool operator==(const Found&) const = default;
};

// One probe window: its start and its hits as `Index::search` gives them, most votes first.
using Window = std::pair<float, std::vector<Hit>>;

// Chains consistent hits of each track into runs, keeps the ones heard in more than one window
// with more than 35 votes that were once a window's strong top hit (12 votes or more, and at
// least twice the votes of the window's fourth hit), and tidies them. `hop` is the time between
// window starts.
std::vector<Found> tracklist(std::span<const Window> windows, float hop);

// Merges pieces of one track that lie within 60 s of each other, drops near-duplicates of other
// tracks with the same timing, and orders entries by strong_at where set, else start.
std::vector<Found> tidy(std::vector<Found> found, float hop);

}  // namespace lumbra_engine::fingerprint
