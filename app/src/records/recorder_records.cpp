/*
 * Puts the recorder's status, takes, input devices and levels into JSON, the larger records built
 * from the smaller ones' overloads. The emitter compares the status's whole text to spot a change,
 * so a field added there also decides when the event is sent.
 */
#include "lumbra_app_lib/recorder_records.hpp"

#include "lumbra_app_lib/records.hpp"

namespace lumbra_app_lib {

Json to_json(const lumbra_recorder::Take& take) {
    Json out = Json::object();
    out["path"] = take.path;
    out["first"] = take.first;
    out["seconds"] = number(take.seconds);
    out["bytes"] = take.bytes;
    out["clipped"] = take.clipped;
    out["dropped"] = take.dropped;
    return out;
}

Json to_json(const lumbra_recorder::Status& status) {
    Json out = Json::object();
    out["input"] = or_null(status.input);
    out["rate"] = status.rate;
    out["channels"] = status.channels;
    out["recording"] = status.recording;
    // Both arms must be Json for the conditional to compile, hence the explicit null.
    out["take"] = status.take ? to_json(*status.take) : Json(nullptr);
    out["error"] = or_null(status.error);
    return out;
}

Json to_json(const lumbra_recorder::InputDevice& device) {
    Json out = Json::object();
    out["name"] = device.name;
    out["channels"] = device.channels;
    out["rate"] = device.rate;
    return out;
}

Json to_json(const std::vector<lumbra_recorder::InputDevice>& devices) {
    // Starting from an array makes an empty list go out as [] and not as null.
    Json out = Json::array();
    for (const auto& device : devices) out.push_back(to_json(device));
    return out;
}

Json levels_json(const std::vector<float>& levels) {
    Json out = Json::array();
    for (float level : levels) out.push_back(number(level));
    return out;
}

}  // namespace lumbra_app_lib
