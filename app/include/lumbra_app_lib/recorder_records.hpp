#pragma once
// The JSON forms of the recorder's records: its status (the "recorder" event), the take inside
// it, the input devices `record_inputs` answers and the "rec-levels" list. Keys in their fixed
// order and always written; floats in shortest round-trip form, non-finite ones as null.

#include <vector>

#include "lumbra_app_lib/json.hpp"
#include "lumbra_recorder/recorder.hpp"

namespace lumbra_app_lib {

Json to_json(const lumbra_recorder::Take& take);
Json to_json(const lumbra_recorder::Status& status);
Json to_json(const lumbra_recorder::InputDevice& device);
Json to_json(const std::vector<lumbra_recorder::InputDevice>& devices);
Json levels_json(const std::vector<float>& levels);

}  // namespace lumbra_app_lib
