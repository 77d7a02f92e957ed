/*
 * Builds the JSON objects that describe a player status and the audio outputs. A missing optional
 * value goes out as null instead of leaving its key out, so each kind of object has the same keys
 * on every call.
 */
#include "lumbra_app_lib/player_records.hpp"

#include "lumbra_app_lib/records.hpp"

namespace lumbra_app_lib {
namespace {

template <class T>
Json optional(const std::optional<T>& value) {
    // The bare nullptr converts to a JSON null.
    if (!value) return nullptr;
    return Json(*value);
}

}  // namespace

Json to_json(const lumbra_player::Status& status) {
    Json out = Json::object();
    out["trackId"] = optional(status.trackId);
    out["recordingId"] = optional(status.recordingId);
    out["playing"] = status.playing;
    out["position"] = number(status.position);
    out["duration"] = number(status.duration);
    out["ended"] = status.ended;
    out["error"] = optional(status.error);
    out["output"] = optional(status.output);
    return out;
}

Json to_json(const AudioOutputs& outputs) {
    Json out = Json::object();
    out["devices"] = outputs.devices;
    out["current"] = optional(outputs.current);
    return out;
}

}  // namespace lumbra_app_lib
