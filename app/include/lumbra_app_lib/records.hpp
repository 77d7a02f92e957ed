#pragma once
// The JSON forms of the records the page reads: keys in their fixed order and always written (an
// absent value is null), floats in shortest round-trip form, non-finite floats as null.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumbra_app_lib/json.hpp"
#include "lumbra_library/library.hpp"

namespace lumbra_app_lib {

// An f32 is written as its own shortest text (12.3f as 12.3, not as its widened double).
Json number(float value);
Json number(double value);
Json number(std::optional<double> value);

Json to_json(const lumbra_library::TrackInfo& track);
Json to_json(const lumbra_library::Section& section);
Json to_json(const lumbra_library::Crate& crate);
Json to_json(const lumbra_library::Folder& folder);
Json to_json(const lumbra_library::TimelineClip& clip);
Json to_json(const lumbra_library::SavedSet& set);

// The answer of `library_state`.
struct LibraryState {
    std::optional<std::string> root;  // the music folder as text
    std::vector<lumbra_library::TrackInfo> tracks;
    std::vector<lumbra_library::Crate> crates;
    std::vector<lumbra_library::Folder> folders;
    std::vector<lumbra_library::SavedSet> saved_sets;
};
Json to_json(const LibraryState& state);
// The same answer as text, written straight from the records: the bytes json_text(to_json(state))
// gives, without building the value (at 50,000 tracks most of the time went to building and
// freeing it).
void append_json(std::string& out, const LibraryState& state);
// One track's text as the answer above writes it.
void append_json(std::string& out, const lumbra_library::TrackRowView& track);
// The same answer read from the catalogue and written as its rows are stepped, with no track
// records built: the bytes append_json gives for the LibraryState read from the same catalogue.
// On an error `out` is left as it was. `places`, when given, gets where each track's text lies.
struct TrackPlace {
    std::int64_t id = 0;
    std::size_t begin = 0;  // in the answer's text
    std::size_t end = 0;
};
lumbra_common::Result<void> append_library_state(std::string& out,
                                                 lumbra_library::Library& catalogue,
                                                 std::vector<TrackPlace>* places = nullptr);
// Makes `text`, an answer whose tracks lie at `places`, the answer after changes of the
// `changed` tracks only (sorted ids, as Library::tracks_changed_since gives them), where it lies:
// the changed tracks, the root and the crates are read afresh, the other tracks' texts stay, and
// `places` follows them. False, with both as they were, when the changed tracks are not all in
// the answer and all found; on an error too.
lumbra_common::Result<bool> patch_library_state(std::string& text,
                                                lumbra_library::Library& catalogue,
                                                std::vector<TrackPlace>& places,
                                                std::span<const std::int64_t> changed);

}  // namespace lumbra_app_lib
