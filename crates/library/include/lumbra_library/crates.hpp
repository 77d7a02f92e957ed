#pragma once
// Crates with their sections, crate folders and timelines, as the catalogue hands them out.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lumbra_common/error.hpp"

namespace lumbra_library {

// One entry of a crate's timeline or a saved set's running order.
struct TimelineClip {
    std::int64_t track_id = 0;
    // Bars over which this track mixes in from the one before it, stored and returned
    // unchanged; none is the default length (32 bars where clips are laid out).
    std::optional<double> mix_bars;

    bool operator==(const TimelineClip&) const = default;
};

// Reads a clip as the page sends it: {"trackId": 5, "mixBars": 16} (other keys ignored, a
// missing "mixBars" is none) or [5, 16]. "trackId" must be a JSON integer in the signed 64-bit
// range (5.0 and 2^63 are refused); "mixBars" is null or any number. Never throws.
lumbra_common::Result<TimelineClip> decode_timeline_clip(const nlohmann::json& value);

struct Section {
    std::int64_t id = 0;
    std::string name;
    std::vector<std::int64_t> track_ids;  // in crate order

    bool operator==(const Section&) const = default;
};

struct Crate {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> source_path;  // the set folder it was imported from
    std::optional<std::int64_t> folder_id;   // none at the top level
    bool archived = false;
    std::vector<Section> sections;    // in section order
    std::vector<std::int64_t> loose;  // members in none of this crate's sections, crate order
    std::vector<TimelineClip> timeline;

    bool operator==(const Crate&) const = default;
};

// A crate folder (one level, no nesting).
struct Folder {
    std::int64_t id = 0;
    std::string name;

    bool operator==(const Folder&) const = default;
};

}  // namespace lumbra_library
