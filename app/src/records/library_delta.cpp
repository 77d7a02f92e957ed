// The page's library answers: the whole, the same, or the changes since the one it holds.

#include "lumbra_app_lib/library_delta.hpp"

#include <algorithm>
#include <functional>

#include "lumbra_app_lib/json_text.hpp"

namespace lumbra_app_lib {
namespace {

// A place is a half-open byte range: `end` is one past the track's last byte.
std::string_view slice(std::string_view text, const TrackPlace& place) {
    return text.substr(place.begin, place.end - place.begin);
}

// std::hash promises equal values only within one run of the program, so these hashes must not be
// stored for a later one.
std::uint64_t text_hash(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

}  // namespace

// Remembers each track of an answer by size and hash instead of its text. The list is sorted by id
// for the binary search in changes_from, while `index` keeps the place the track had in the
// answer.
std::vector<HeldTrack> held_tracks(std::string_view text, std::span<const TrackPlace> places) {
    std::vector<HeldTrack> held;
    held.reserve(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto piece = slice(text, places[i]);
        held.push_back({places[i].id, static_cast<std::uint32_t>(i),
                        static_cast<std::uint32_t>(piece.size()), text_hash(piece)});
    }
    std::sort(held.begin(), held.end(),
              [](const HeldTrack& a, const HeldTrack& b) { return a.id < b.id; });
    return held;
}

// Needs `held` sorted by id, as held_tracks leaves it. Say tracks 5, 6, 7 were held at places 0,
// 1, 2 and the new order is 5, 7, 6 with 7 altered: `changed` is {1} and `from` is {0, -1, 1},
// where -1 marks a place whose track is sent in full.
TrackChanges changes_from(std::string_view text, std::span<const TrackPlace> places,
                          std::span<const HeldTrack> held) {
    TrackChanges changes;
    std::vector<std::int64_t> from(places.size(), -1);
    bool in_place = places.size() == held.size();
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto piece = slice(text, places[i]);
        const auto found =
            std::lower_bound(held.begin(), held.end(), places[i].id,
                             [](const HeldTrack& track, std::int64_t id) { return track.id < id; });
        // A hash alone could name a changed track unchanged; its size must agree too.
        if (found != held.end() && found->id == places[i].id && found->size == piece.size() &&
            found->hash == text_hash(piece)) {
            from[i] = found->index;
            // Only unchanged tracks can break this; a changed or new one is sent with its place
            // anyway.
            in_place = in_place && found->index == i;
        } else {
            changes.changed.push_back(i);
        }
    }
    // Left unset when the count is the same and every unchanged track kept its place, which spares
    // the page a list that says nothing new.
    if (!in_place) changes.from = std::move(from);
    return changes;
}

// For a caller that knows the order and number of tracks are unchanged, as `from` stays unset.
// `changed_ids` must be in ascending order for the binary search.
TrackChanges changes_in_place(std::span<const TrackPlace> places,
                              std::span<const std::int64_t> changed_ids) {
    TrackChanges changes;
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (std::binary_search(changed_ids.begin(), changed_ids.end(), places[i].id)) {
            changes.changed.push_back(i);
        }
    }
    return changes;
}

// Both strings are pasted in as they are: `gen` must need no JSON escaping and `text` must already
// be valid JSON.
Json whole_library_answer(std::string_view gen, std::string_view text) {
    return written_json({R"({"gen":")", gen, R"(","value":)", text, "}"});
}

Json same_library_answer(std::string_view gen) {
    return written_json({R"({"gen":")", gen, R"(","same":true})"});
}

// `places` must not be empty, since its first and last entries are read, and must follow the order
// of the text. From {"tracks":[A,B],"n":2} with B changed, the value becomes {"tracks":[],"n":2}
// and the changed list [[1,B]].
Json library_changes_answer(std::string_view gen, std::string_view base, std::string_view text,
                            std::span<const TrackPlace> places, const TrackChanges& changes) {
    // The library without its tracks: the text up to the list's "[" and from its "]".
    std::string out = R"({"gen":")";
    out += gen;
    out += R"(","base":")";
    out += base;
    out += R"(","value":)";
    out += text.substr(0, places.front().begin);
    out += text.substr(places.back().end);
    out += R"(,"changed":[)";
    char number[kJsonNumberBound];
    for (std::size_t k = 0; k < changes.changed.size(); ++k) {
        const std::size_t i = changes.changed[k];
        if (k) out += ',';
        out += '[';
        out.append(number, write_json_integer(number, static_cast<std::int64_t>(i)));
        out += ',';
        out += slice(text, places[i]);
        out += ']';
    }
    out += ']';
    if (changes.from) {
        out += R"(,"from":[)";
        for (std::size_t i = 0; i < changes.from->size(); ++i) {
            if (i) out += ',';
            out.append(number, write_json_integer(number, (*changes.from)[i]));
        }
        out += ']';
    }
    out += '}';
    return written_json(out);
}

}  // namespace lumbra_app_lib
