/*
 * Turns recordings, their matched tracks and their folders into JSON objects, and builds the two
 * notices about recordings, told apart by "kind". The list's writer calls the recording's, which
 * calls the track's, so a field added to a track shows up in both. Optional values go out as null
 * with their key kept, so the set of keys stays the same.
 */
#include "lumbra_app_lib/recording_records.hpp"

#include <string>

#include "lumbra_app_lib/records.hpp"

namespace lumbra_app_lib {
Json to_json(const lumbra_library::RecordingTrack& track) {
    Json out = Json::object();
    out["trackId"] = or_null(track.track_id);
    // number() gives null for a value that is not finite, and takes a float by its shortest text:
    // 0.1f goes out as 0.1, not 0.10000000149011612.
    out["heardFrom"] = number(track.heard_from);
    out["leadsFrom"] = number(track.leads_from);
    out["heardUntil"] = number(track.heard_until);
    out["rate"] = number(track.rate);
    out["trackAt"] = number(track.track_at);
    return out;
}

Json to_json(const lumbra_library::Recording& recording) {
    Json out = Json::object();
    out["id"] = recording.id;
    out["path"] = recording.path;
    out["name"] = recording.name;
    out["folderId"] = or_null(recording.folder_id);
    out["archived"] = recording.archived;
    out["duration"] = number(recording.duration);
    out["recordedAt"] = recording.recorded_at;
    out["matchedAt"] = or_null(recording.matched_at);
    // Starting from an array keeps a recording without tracks at [] rather than null; the tracks
    // keep their stored order.
    Json tracks = Json::array();
    for (const auto& track : recording.tracks) tracks.push_back(to_json(track));
    out["tracks"] = std::move(tracks);
    return out;
}

Json to_json(const lumbra_library::RecordingFolder& folder) {
    Json out = Json::object();
    out["id"] = folder.id;
    out["name"] = folder.name;
    return out;
}

Json to_json(const RecordingsList& list) {
    Json recordings = Json::array();
    for (const auto& recording : list.recordings) recordings.push_back(to_json(recording));
    Json folders = Json::array();
    for (const auto& folder : list.folders) folders.push_back(to_json(folder));
    Json out = Json::object();
    out["recordings"] = std::move(recordings);
    out["folders"] = std::move(folders);
    return out;
}

Json recordings_changed() {
    Json out = Json::object();
    out["kind"] = "changed";
    return out;
}

Json recordings_matching(std::string_view path, std::size_t done, std::size_t total) {
    Json out = Json::object();
    out["kind"] = "matching";
    out["path"] = std::string(path);
    out["done"] = done;
    out["total"] = total;
    return out;
}

}  // namespace lumbra_app_lib
