// Reading a TimelineClip from the page's JSON, with integer checks stricter than nlohmann's own
// conversions (which would turn 5.0 into 5 and wrap 2^63).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>

#include "lumbra_library/crates.hpp"
#include "lumbra_library/json_describe.hpp"

namespace lumbra_library {
namespace {

using lumbra_common::fail;
using lumbra_common::Result;
using nlohmann::json;

std::string describe(const json& value) {
    return describe_json(value);
}

Result<std::int64_t> decode_track_id(const json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return fail("invalid value: " + describe(value) + ", expected i64");
            }
            return static_cast<std::int64_t>(n);
        }
        return value.get<std::int64_t>();
    }
    return fail("invalid type: " + describe(value) + ", expected i64");
}

Result<std::optional<double>> decode_mix_bars(const json& value) {
    if (value.is_null()) return std::optional<double>();
    if (value.is_number()) return std::optional<double>(value.get<double>());
    return fail("invalid type: " + describe(value) + ", expected f64");
}

Result<TimelineClip> decode_fields(const json& track_id, const json* mix_bars) {
    auto id = decode_track_id(track_id);
    if (!id) return std::unexpected(id.error());
    TimelineClip clip{*id, std::nullopt};
    if (mix_bars) {
        auto bars = decode_mix_bars(*mix_bars);
        if (!bars) return std::unexpected(bars.error());
        clip.mix_bars = *bars;
    }
    return clip;
}

}  // namespace

Result<TimelineClip> decode_timeline_clip(const json& value) {
    if (value.is_object()) {
        const auto track_id = value.find("trackId");
        if (track_id == value.end()) return fail("missing field `trackId`");
        const auto mix_bars = value.find("mixBars");
        return decode_fields(*track_id, mix_bars == value.end() ? nullptr : &*mix_bars);
    }
    if (value.is_array()) {
        const std::string length = std::to_string(value.size());
        if (value.size() < 2) {
            return fail("invalid length " + length +
                        ", expected struct TimelineClip with 2 elements");
        }
        if (value.size() > 2) {
            return fail("invalid length " + length + ", expected fewer elements in array");
        }
        return decode_fields(value[0], &value[1]);
    }
    return fail("invalid type: " + describe(value) + ", expected struct TimelineClip");
}

}  // namespace lumbra_library
