#pragma once
// The JSON forms of the player's records, on the writing rules of records.hpp.

#include <optional>
#include <string>
#include <vector>

#include "lumbra_app_lib/json.hpp"
#include "lumbra_player/player.hpp"

namespace lumbra_app_lib {

// The "player" event: trackId, recordingId, playing, position, duration, ended, error, output.
Json to_json(const lumbra_player::Status& status);

// The answer of `audio_outputs`.
struct AudioOutputs {
    std::vector<std::string> devices;    // output device names, the host's order
    std::optional<std::string> current;  // the device the player uses now
};
Json to_json(const AudioOutputs& outputs);

}  // namespace lumbra_app_lib
