/*
 * Turns a player status and the audio outputs into JSON objects for the page. Every key is set on
 * every call, with the optional fields passed through or_null, so a reader never has to deal with
 * a key that comes and goes.
 */
#include "lumbra_app_lib/player_records.hpp"

#include "lumbra_app_lib/records.hpp"

namespace lumbra_app_lib {
Json to_json(const lumbra_player::Status& status) {
    Json out = Json::object();
    out["trackId"] = or_null(status.trackId);
    out["recordingId"] = or_null(status.recordingId);
    out["playing"] = status.playing;
    out["position"] = number(status.position);
    out["duration"] = number(status.duration);
    out["ended"] = status.ended;
    out["error"] = or_null(status.error);
    out["output"] = or_null(status.output);
    return out;
}

Json to_json(const AudioOutputs& outputs) {
    Json out = Json::object();
    out["devices"] = outputs.devices;
    out["current"] = or_null(outputs.current);
    return out;
}

}  // namespace lumbra_app_lib
