#include "lumbra_app_lib/command_records.hpp"

#include "lumbra_app_lib/records.hpp"

namespace lumbra_app_lib {

// One JSON value holding the bytes, not one value per byte: a ten-minute waveform has 180,000
// of them, and building, moving and freeing that many values cost more than writing the text.
Json byte_array(const std::vector<std::uint8_t>& bytes) {
    return Json::binary(bytes);
}

Json to_json(const TrackDetail& detail) {
    Json cues(Json::value_t::array);
    for (const auto& cue : detail.cues) cues.push_back(number(cue));
    Json out(Json::value_t::object);
    out["peaks"] = byte_array(detail.peaks);
    out["envelope"] = detail.envelope ? byte_array(*detail.envelope) : Json(nullptr);
    out["cues"] = std::move(cues);
    return out;
}

Json to_json(const lumbra_library::Similar& similar) {
    Json out(Json::value_t::object);
    out["id"] = similar.id;
    out["score"] = number(similar.score);
    return out;
}

Json to_json(const lumbra_engine::DetailWaveform& waveform) {
    Json out(Json::value_t::object);
    out["perSecond"] = waveform.per_second;
    out["peaks"] = byte_array(waveform.peaks);
    out["envelope"] = byte_array(waveform.envelope);
    return out;
}

}  // namespace lumbra_app_lib
