// Writers build each object by appending its pairs in order: the keys are fixed and distinct, so
// the ordered map's search for an existing key (linear in the keys so far) is never needed.

#include "lumbra_app_lib/records.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace lumbra_app_lib {
namespace {

using Pairs = Json::object_t::Container;

class ObjectWriter {
  public:
    explicit ObjectWriter(std::size_t keys) : value_(Json::value_t::object) {
        pairs().reserve(keys);
    }
    ObjectWriter& add(const char* key, Json value) {
        pairs().emplace_back(key, std::move(value));
        return *this;
    }
    Json done() { return std::move(value_); }

  private:
    Pairs& pairs() { return value_.get_ref<Json::object_t&>(); }
    Json value_;
};

template <class T>
Json array_of(const std::vector<T>& items) {
    Json out(Json::value_t::array);
    auto& array = out.get_ref<Json::array_t&>();
    array.reserve(items.size());
    for (const auto& item : items) {
        if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
            array.emplace_back(item);
        } else {
            array.push_back(to_json(item));
        }
    }
    return out;
}

}  // namespace

Json number(float value) {
    if (!std::isfinite(value)) return nullptr;
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    *end = '\0';
    // The double nearest the float's shortest text is the one written back as that text.
    return Json(std::strtod(text, nullptr));
}

Json number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return Json(value);
}

Json number(std::optional<double> value) {
    if (!value) return nullptr;
    return number(*value);
}

Json to_json(const lumbra_library::TrackInfo& t) {
    return ObjectWriter(30)
        .add("id", t.id)
        .add("path", t.path)
        .add("size", t.size)
        .add("title", t.title)
        .add("artist", t.artist)
        .add("genre", or_null(t.genre))
        .add("comment", or_null(t.comment))
        .add("tagBpm", number(t.tag_bpm))
        .add("tagKey", or_null(t.tag_key))
        .add("notes", or_null(t.notes))
        .add("tags", array_of(t.tags))
        .add("missing", t.missing)
        .add("analyzed", t.analyzed)
        .add("duration", number(t.duration))
        .add("bpm", number(t.bpm))
        .add("bpmConfidence", number(t.bpm_confidence))
        .add("key", or_null(t.key))
        .add("keyConfidence", number(t.key_confidence))
        .add("lufs", number(t.lufs))
        .add("brightness", number(t.brightness))
        .add("onsetRate", number(t.onset_rate))
        .add("cutoffHz", number(t.cutoff_hz))
        .add("firstDownbeat", number(t.first_downbeat))
        .add("flag", or_null(t.flag))
        .add("played", t.played)
        .add("cleared", t.cleared)
        .add("rating", or_null(t.rating))
        .add("styles", array_of(t.styles))
        .add("bright", number(t.bright))
        .add("arousal", number(t.arousal))
        .done();
}

Json to_json(const lumbra_library::Section& s) {
    return ObjectWriter(3)
        .add("id", s.id)
        .add("name", s.name)
        .add("trackIds", array_of(s.track_ids))
        .done();
}

Json to_json(const lumbra_library::Crate& c) {
    return ObjectWriter(8)
        .add("id", c.id)
        .add("name", c.name)
        .add("sourcePath", or_null(c.source_path))
        .add("folderId", or_null(c.folder_id))
        .add("archived", c.archived)
        .add("sections", array_of(c.sections))
        .add("loose", array_of(c.loose))
        .add("timeline", array_of(c.timeline))
        .done();
}

Json to_json(const lumbra_library::Folder& f) {
    return ObjectWriter(2).add("id", f.id).add("name", f.name).done();
}

Json to_json(const lumbra_library::TimelineClip& c) {
    return ObjectWriter(2).add("trackId", c.track_id).add("mixBars", number(c.mix_bars)).done();
}

Json to_json(const lumbra_library::SavedSet& s) {
    return ObjectWriter(5)
        .add("id", s.id)
        .add("name", s.name)
        .add("crateId", or_null(s.crate_id))
        .add("createdAt", s.created_at)
        .add("clips", array_of(s.clips))
        .done();
}

Json to_json(const LibraryState& s) {
    return ObjectWriter(5)
        .add("root", or_null(s.root))
        .add("tracks", array_of(s.tracks))
        .add("crates", array_of(s.crates))
        .add("folders", array_of(s.folders))
        .add("savedSets", array_of(s.saved_sets))
        .done();
}

}  // namespace lumbra_app_lib
