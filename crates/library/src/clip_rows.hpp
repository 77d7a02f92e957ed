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
        auto row = q.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return clips;
        auto track_id = q.i64(0);
        if (!track_id) return std::unexpected(track_id.error());
        auto mix_bars = q.opt_f64(1);
        if (!mix_bars) return std::unexpected(mix_bars.error());
        clips.push_back(TimelineClip{*track_id, *mix_bars});
    }
}

}  // namespace lumbra_library
