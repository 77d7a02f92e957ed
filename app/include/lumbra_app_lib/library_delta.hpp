#pragma once
// The library as the window's page is answered it: the page holds the last library it was
// given, so a later answer carries only the tracks that differ from it. Parsing and comparing
// 50,000 tracks again after each edit or analysis notice cost the page far more than the few
// changed ones, and each whole answer left its tens of megabytes behind in the web process.
//
// The page's answer is one of (G names the text answered, B the one the page holds):
//   {"gen":G,"value":LIBRARY}           the whole library;
//   {"gen":G,"same":true}               the library the page holds;
//   {"gen":G,"base":B,"value":LIBRARY with "tracks":[],"changed":[[i,TRACK],...],"from":[k,...]}
//       the i-th track is the one `changed` gives, else the held library's from[i]-th (its i-th
//       when `from` is absent, the list having kept its order).
//
// Pure functions over answer texts and their track places; no threads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumbra_app_lib/json.hpp"
#include "lumbra_app_lib/records.hpp"

namespace lumbra_app_lib {

// A track of the text the page holds, as far as telling whether it is still the same goes.
struct HeldTrack {
    std::int64_t id = 0;
    std::uint32_t index = 0;  // in the held list
    std::uint32_t size = 0;
    std::uint64_t hash = 0;  // of its text
};
// By id.
std::vector<HeldTrack> held_tracks(std::string_view text, std::span<const TrackPlace> places);

// How the tracks at `places` in `text` are made from the held ones.
struct TrackChanges {
    std::vector<std::size_t> changed;               // indices into places, ascending
    std::optional<std::vector<std::int64_t>> from;  // none when the list kept its order
};
// Each track whose text is byte for byte a held one's is taken from there.
TrackChanges changes_from(std::string_view text, std::span<const TrackPlace> places,
                          std::span<const HeldTrack> held);
// The tracks written afresh in place (ids sorted), the others unchanged where they were.
TrackChanges changes_in_place(std::span<const TrackPlace> places,
                              std::span<const std::int64_t> changed_ids);

// The forms above, as written JSON. `places` must not be empty for the changes' form.
Json whole_library_answer(std::string_view gen, std::string_view text);
Json same_library_answer(std::string_view gen);
Json library_changes_answer(std::string_view gen, std::string_view base, std::string_view text,
                            std::span<const TrackPlace> places, const TrackChanges& changes);

}  // namespace lumbra_app_lib
