#pragma once
// Tidying a recording's stored tracklist for display.

#include <cstddef>
#include <vector>

#include "lumbra_engine/fingerprint_index.hpp"
#include "lumbra_library/recordings.hpp"

namespace lumbra_library {

// The searchable index of every present track's current fingerprint.
struct FingerprintIndex {
    lumbra_engine::fingerprint::Index index;
    std::size_t tracks = 0;  // fingerprints it was built from
};

}  // namespace lumbra_library

namespace lumbra_library::recordings {

// The rows of one recording, in stored order, as the tracklist shows them: the rows of each known
// track merged and de-duplicated by the engine's tidy (5 s tolerance), followed by the rows whose
// track is gone, all sorted stably by where each leads from, else where it is first heard.
// Rows whose track id does not fit the engine's 32-bit track field are kept as they are, like the
// rows of deleted tracks, so that they can never be merged into another track.
std::vector<RecordingTrack> tidied(const std::vector<TracklistRow>& rows);

}  // namespace lumbra_library::recordings
