#pragma once
// The JSON forms of the results the catalogue and waveform commands build themselves: the track
// inspector's detail, similar tracks and the zoomable waveform. Same rules as records.hpp: keys in
// their fixed order, always written, non-finite numbers as null, byte lists as integer arrays.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "lumbra_app_lib/json.hpp"
#include "lumbra_engine/waveform.hpp"
#include "lumbra_library/embeddings.hpp"

namespace lumbra_app_lib {

// The answer of `track_detail`: the overview of the analysis and the four hot cues.
struct TrackDetail {
    std::vector<std::uint8_t> peaks;  // empty for a track without analysis
    std::optional<std::vector<std::uint8_t>> envelope;
    std::array<std::optional<double>, 4> cues;  // seconds, slots 1 to 4
};

Json to_json(const TrackDetail& detail);
// {"id", "score"}: the f32 score written as its own shortest text.
Json to_json(const lumbra_library::Similar& similar);
// {"perSecond", "peaks", "envelope"}.
Json to_json(const lumbra_engine::DetailWaveform& waveform);

// A list of bytes, held as one binary value: json_text and reply_text write it as an array of
// integers 0-255 (Json::dump would not; the bridge's reply is reply_text).
Json byte_array(const std::vector<std::uint8_t>& bytes);

}  // namespace lumbra_app_lib
