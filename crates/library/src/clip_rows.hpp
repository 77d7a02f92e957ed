#pragma once
// Reads (track_id, mix_bars) rows into a running order: a crate's timeline and a saved set share
// it.

#include <vector>

#include "lumbra_library/crates.hpp"
#include "sqlite.hpp"

namespace lumbra_library {

inline lumbra_common::Result<std::vector<TimelineClip>> read_clips(sql::Query& q) {
    std::vector<TimelineClip> clips;
    for (;;) {
        auto row = q.row<std::int64_t, std::optional<double>>();
        if (!row) return std::unexpected(row.error());
        if (!*row) return clips;
        const auto [track_id, mix_bars] = **row;
        clips.push_back(TimelineClip{track_id, mix_bars});
    }
}

}  // namespace lumbra_library
