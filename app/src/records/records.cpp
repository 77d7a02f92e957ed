// Writers build each object by appending its pairs in order: the keys are fixed and distinct, so
// the ordered map's search for an existing key (linear in the keys so far) is never needed.

#include "lumbra_app_lib/records.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lumbra_app_lib/json_text.hpp"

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

// Writes one object's pairs as text, in the order given; the same forms as the Json writers
// above with json_text.
class TextWriter {
  public:
    explicit TextWriter(std::string& out) : out_(out) {}

    TextWriter& open() {
        out_ += '{';
        first_ = true;
        return *this;
    }
    TextWriter& close() {
        out_ += '}';
        first_ = false;
        return *this;
    }
    // In one append: a track has some thirty keys, and four appends each were a tenth of the
    // writing.
    TextWriter& key(std::string_view name) {  // the keys are plain ASCII
        char pair[64];
        std::size_t n = 0;
        if (!first_) pair[n++] = ',';
        first_ = false;
        if (name.size() + 4 > sizeof pair) {
            out_.append(pair, n);
            (out_ += '"').append(name) += "\":";
            return *this;
        }
        pair[n++] = '"';
        std::memcpy(pair + n, name.data(), name.size());
        n += name.size();
        pair[n++] = '"';
        pair[n++] = ':';
        out_.append(pair, n);
        return *this;
    }
    void value(std::int64_t v) { append_json_integer(out_, v); }
    void value(bool v) { out_ += v ? "true" : "false"; }
    void value(const std::string& v) { append_json_string(out_, v); }
    void value(std::optional<double> v) {
        if (v) {
            append_json_number(out_, *v);
        } else {
            out_ += "null";
        }
    }
    void value(const std::optional<std::string>& v) {
        if (v) {
            value(*v);
        } else {
            out_ += "null";
        }
    }
    void value(std::optional<std::int64_t> v) {
        if (v) {
            value(*v);
        } else {
            out_ += "null";
        }
    }
    template <class T>
    void list(const std::vector<T>& items) {
        out_ += '[';
        bool first = true;
        for (const auto& item : items) {
            if (!first) out_ += ',';
            first = false;
            if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::string>) {
                value(item);
            } else {
                write(item);
            }
        }
        out_ += ']';
    }

    void write(const lumbra_library::TrackInfo& t) {
        open();
        key("id").value(t.id);
        key("path").value(t.path);
        key("size").value(t.size);
        key("title").value(t.title);
        key("artist").value(t.artist);
        key("genre").value(t.genre);
        key("comment").value(t.comment);
        key("tagBpm").value(t.tag_bpm);
        key("tagKey").value(t.tag_key);
        key("notes").value(t.notes);
        key("tags").list(t.tags);
        key("missing").value(t.missing);
        key("analyzed").value(t.analyzed);
        key("duration").value(t.duration);
        key("bpm").value(t.bpm);
        key("bpmConfidence").value(t.bpm_confidence);
        key("key").value(t.key);
        key("keyConfidence").value(t.key_confidence);
        key("lufs").value(t.lufs);
        key("brightness").value(t.brightness);
        key("onsetRate").value(t.onset_rate);
        key("cutoffHz").value(t.cutoff_hz);
        key("firstDownbeat").value(t.first_downbeat);
        key("flag").value(t.flag);
        key("played").value(t.played);
        key("cleared").value(t.cleared);
        key("rating");
        if (t.rating) {
            value(static_cast<std::int64_t>(*t.rating));
        } else {
            out_ += "null";
        }
        key("styles").list(t.styles);
        key("bright").value(t.bright);
        key("arousal").value(t.arousal);
        close();
    }
    void write(const lumbra_library::Section& s) {
        open();
        key("id").value(s.id);
        key("name").value(s.name);
        key("trackIds").list(s.track_ids);
        close();
    }
    void write(const lumbra_library::TimelineClip& c) {
        open();
        key("trackId").value(c.track_id);
        key("mixBars").value(c.mix_bars);
        close();
    }
    void write(const lumbra_library::Crate& c) {
        open();
        key("id").value(c.id);
        key("name").value(c.name);
        key("sourcePath").value(c.source_path);
        key("folderId").value(c.folder_id);
        key("archived").value(c.archived);
        key("sections").list(c.sections);
        key("loose").list(c.loose);
        key("timeline").list(c.timeline);
        close();
    }
    void write(const lumbra_library::Folder& f) {
        open();
        key("id").value(f.id);
        key("name").value(f.name);
        close();
    }
    void write(const lumbra_library::SavedSet& s) {
        open();
        key("id").value(s.id);
        key("name").value(s.name);
        key("crateId").value(s.crate_id);
        key("createdAt").value(s.created_at);
        key("clips").list(s.clips);
        close();
    }

  private:
    std::string& out_;
    bool first_ = true;
};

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

void append_json(std::string& out, const LibraryState& s) {
    // About 750 bytes a track: one allocation up front rather than a dozen doublings.
    out.reserve(out.size() + 1024 + 800 * s.tracks.size());
    TextWriter w(out);
    w.open();
    w.key("root").value(s.root);
    w.key("tracks").list(s.tracks);
    w.key("crates").list(s.crates);
    w.key("folders").list(s.folders);
    w.key("savedSets").list(s.saved_sets);
    w.close();
}

}  // namespace lumbra_app_lib
