#pragma once
// The JSON forms of the records the page reads: keys in their fixed order and always written (an
// absent value is null), floats in shortest round-trip form, non-finite floats as null.

#include <cstdint>
#include <optional>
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

}  // namespace lumbra_app_lib
