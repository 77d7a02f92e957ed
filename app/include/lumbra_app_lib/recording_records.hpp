#pragma once
// The JSON forms of the recording records and the "recordings" event payloads, on the writing
// rules of records.hpp.

#include <cstddef>
#include <string_view>
#include <vector>

#include "lumbra_app_lib/json.hpp"
#include "lumbra_library/recordings.hpp"

namespace lumbra_app_lib {

// The answer of `recordings`.
struct RecordingsList {
    std::vector<lumbra_library::Recording> recordings;
    std::vector<lumbra_library::RecordingFolder> folders;
};

Json to_json(const lumbra_library::RecordingTrack& track);
Json to_json(const lumbra_library::Recording& recording);
Json to_json(const lumbra_library::RecordingFolder& folder);
Json to_json(const RecordingsList& list);

// "recordings" payloads: {"kind":"changed"} and {"kind":"matching", path, done, total}.
Json recordings_changed();
Json recordings_matching(std::string_view path, std::size_t done, std::size_t total);

}  // namespace lumbra_app_lib
