#pragma once
// Recorded DJ sets, their tracklists as shown, and the folders that sort them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumbra_library {

// One entry of a recording's tracklist.
struct RecordingTrack {
    std::optional<std::int64_t> track_id;  // none when the track has since been deleted
    double heard_from = 0.0;               // seconds into the recording, first heard
    std::optional<double> leads_from;      // seconds into the recording, strongest playing
    double heard_until = 0.0;              // seconds into the recording, last heard
    std::optional<double> rate;            // tempo as played over the track's own
    std::optional<double> track_at;        // seconds into the track at heard_from

    bool operator==(const RecordingTrack&) const = default;
};

// A stored tracklist row: the entry and the strength of its match, which only tidying uses.
struct TracklistRow {
    RecordingTrack track;
    std::optional<std::uint32_t> votes;
};

struct Recording {
    std::int64_t id = 0;
    std::string path;  // absolute path of the audio file
    // The file name without its extension; the whole path when it has no file name.
    std::string name;
    std::optional<std::int64_t> folder_id;
    bool archived = false;
    std::optional<double> duration;          // seconds
    std::int64_t recorded_at = 0;            // Unix seconds
    std::optional<std::int64_t> matched_at;  // Unix seconds of the last saved tracklist
    std::vector<RecordingTrack> tracks;

    bool operator==(const Recording&) const = default;
};

struct RecordingFolder {
    std::int64_t id = 0;
    std::string name;

    bool operator==(const RecordingFolder&) const = default;
};

// Where a recording's file is, with its stored duration.
struct RecordingPath {
    std::string path;
    std::optional<double> duration;  // seconds

    bool operator==(const RecordingPath&) const = default;
};

}  // namespace lumbra_library
