// Writers build each object by appending its pairs in order: the keys are fixed and distinct, so
// the ordered map's search for an existing key (linear in the keys so far) is never needed.

#include "lumbra_app_lib/records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_common/text.hpp"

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

// Pieces of a record written into room already made (see TextWriter::track).
template <std::size_t N>
char* lit(char* at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1);
    return at + N - 1;
}
char* boolean(char* at, bool value) {
    return value ? lit(at, "true") : lit(at, "false");
}
template <class Text>
char* text_or_null(char* at, const std::optional<Text>& text) {
    return text ? write_json_string(at, *text) : lit(at, "null");
}
char* number_or_null(char* at, std::optional<double> value) {
    return value ? write_json_number(at, *value) : lit(at, "null");
}
template <class Texts>
char* texts(char* at, const Texts& items) {
    *at++ = '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first) *at++ = ',';
        first = false;
        at = write_json_string(at, item);
    }
    *at++ = ']';
    return at;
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
    // Goes on with an object whose first pairs are written.
    TextWriter& resume() {
        first_ = false;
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
    void value(std::string_view v) { append_json_string(out_, v); }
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
            value(std::string_view(*v));
        } else {
            out_ += "null";
        }
    }
    void value(const std::optional<std::string_view>& v) {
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
    template <class Items>
    void list(const Items& items) {
        using T = std::decay_t<decltype(*std::begin(items))>;
        out_ += '[';
        bool first = true;
        for (const auto& item : items) {
            if (!first) out_ += ',';
            first = false;
            if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::string> ||
                          std::is_same_v<T, std::string_view>) {
                value(item);
            } else {
                write(item);
            }
        }
        out_ += ']';
    }

    // A record and a row's view have the same fields: one writer for both keeps their text one.
    // A track is written into room sized for its longest form, without a check per piece: the
    // appends' checks and the keys' lengths were half the writing of 50,000 tracks.
    template <class Track>
    void track(const Track& t) {
        std::size_t bound = 2048 + json_string_bound(t.path.size()) +
                            json_string_bound(t.title.size()) + json_string_bound(t.artist.size());
        for (const auto* text : {&t.genre, &t.comment, &t.tag_key, &t.notes, &t.key, &t.flag}) {
            if (*text) bound += json_string_bound(text->value().size());
        }
        for (const auto& tag : t.tags) bound += 1 + json_string_bound(tag.size());
        for (const auto& style : t.styles) bound += 1 + json_string_bound(style.size());
        const std::size_t start = out_.size();
        out_.resize_and_overwrite(start + bound, [&](char* buffer, std::size_t) {
            char* p = lit(buffer + start, "{\"id\":");
            p = write_json_integer(p, t.id);
            p = lit(p, ",\"path\":");
            p = write_json_string(p, t.path);
            p = lit(p, ",\"size\":");
            p = write_json_integer(p, t.size);
            p = lit(p, ",\"title\":");
            p = write_json_string(p, t.title);
            p = lit(p, ",\"artist\":");
            p = write_json_string(p, t.artist);
            p = lit(p, ",\"genre\":");
            p = text_or_null(p, t.genre);
            p = lit(p, ",\"comment\":");
            p = text_or_null(p, t.comment);
            p = lit(p, ",\"tagBpm\":");
            p = number_or_null(p, t.tag_bpm);
            p = lit(p, ",\"tagKey\":");
            p = text_or_null(p, t.tag_key);
            p = lit(p, ",\"notes\":");
            p = text_or_null(p, t.notes);
            p = lit(p, ",\"tags\":");
            p = texts(p, t.tags);
            p = lit(p, ",\"missing\":");
            p = boolean(p, t.missing);
            p = lit(p, ",\"analyzed\":");
            p = boolean(p, t.analyzed);
            p = lit(p, ",\"duration\":");
            p = number_or_null(p, t.duration);
            p = lit(p, ",\"bpm\":");
            p = number_or_null(p, t.bpm);
            p = lit(p, ",\"bpmConfidence\":");
            p = number_or_null(p, t.bpm_confidence);
            p = lit(p, ",\"key\":");
            p = text_or_null(p, t.key);
            p = lit(p, ",\"keyConfidence\":");
            p = number_or_null(p, t.key_confidence);
            p = lit(p, ",\"lufs\":");
            p = number_or_null(p, t.lufs);
            p = lit(p, ",\"brightness\":");
            p = number_or_null(p, t.brightness);
            p = lit(p, ",\"onsetRate\":");
            p = number_or_null(p, t.onset_rate);
            p = lit(p, ",\"cutoffHz\":");
            p = number_or_null(p, t.cutoff_hz);
            p = lit(p, ",\"firstDownbeat\":");
            p = number_or_null(p, t.first_downbeat);
            p = lit(p, ",\"flag\":");
            p = text_or_null(p, t.flag);
            p = lit(p, ",\"played\":");
            p = boolean(p, t.played);
            p = lit(p, ",\"cleared\":");
            p = boolean(p, t.cleared);
            p = lit(p, ",\"rating\":");
            p = t.rating ? write_json_integer(p, *t.rating) : lit(p, "null");
            p = lit(p, ",\"styles\":");
            p = texts(p, t.styles);
            p = lit(p, ",\"bright\":");
            p = number_or_null(p, t.bright);
            p = lit(p, ",\"arousal\":");
            p = number_or_null(p, t.arousal);
            *p++ = '}';
            return static_cast<std::size_t>(p - buffer);
        });
        first_ = false;
    }
    void write(const lumbra_library::TrackInfo& t) { track(t); }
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

void append_json(std::string& out, const lumbra_library::TrackRowView& track) {
    TextWriter(out).track(track);
}

namespace {

using lumbra_library::Library;
using lumbra_library::TrackRowView;

// The answer's opening up to its track list's "[".
lumbra_common::Result<void> append_head(std::string& out, Library& catalogue) {
    auto root = catalogue.root();
    if (!root) return std::unexpected(root.error());
    std::optional<std::string> root_text;
    if (*root) root_text = lumbra_common::path_text(**root);
    TextWriter w(out);
    w.open();
    w.key("root").value(root_text);
    w.key("tracks");
    out += '[';
    return {};
}

// From the track list's "]" to the end.
lumbra_common::Result<void> append_tail(std::string& out, Library& catalogue) {
    auto crates = catalogue.crates();
    if (!crates) return std::unexpected(crates.error());
    auto folders = catalogue.folders();
    if (!folders) return std::unexpected(folders.error());
    auto sets = catalogue.saved_sets();
    if (!sets) return std::unexpected(sets.error());
    out += ']';
    TextWriter w(out);
    w.resume();
    w.key("crates").list(*crates);
    w.key("folders").list(*folders);
    w.key("savedSets").list(*sets);
    w.close();
    return {};
}

}  // namespace

// Each track's text is written as its row is stepped, in the table's order, straight into the
// answer; only when the list's order differs are the texts put in order, in one copy.
lumbra_common::Result<void> append_library_state(std::string& out, Library& catalogue,
                                                 std::vector<TrackPlace>* places) {
    const std::size_t start = out.size();
    auto failed = [&](const lumbra_common::Error& error) -> lumbra_common::Result<void> {
        out.resize(start);
        return std::unexpected(error);
    };
    if (auto head = append_head(out, catalogue); !head) return failed(head.error());
    const std::size_t list_at = out.size();
    std::vector<TrackPlace> written;  // in the table's order
    auto order =
        catalogue.visit_tracks([&](const TrackRowView& track) -> lumbra_common::Result<void> {
            if (!written.empty()) out += ',';
            const std::size_t begin = out.size();
            TextWriter(out).track(track);
            written.push_back({track.id, begin, out.size()});
            return {};
        });
    if (!order) return failed(order.error());
    bool in_order = true;
    for (std::size_t i = 0; i < order->size() && in_order; ++i) in_order = (*order)[i] == i;
    if (in_order) {
        if (places) *places = std::move(written);
    } else {
        const std::string texts(out, list_at);
        out.resize(list_at);
        if (places) {
            places->clear();
            places->reserve(written.size());
        }
        for (const std::uint32_t i : *order) {
            if (out.size() != list_at) out += ',';
            const std::size_t begin = out.size();
            out.append(texts, written[i].begin - list_at, written[i].end - written[i].begin);
            if (places) places->push_back({written[i].id, begin, out.size()});
        }
    }
    if (auto tail = append_tail(out, catalogue); !tail) return failed(tail.error());
    return {};
}

// The answer is changed where it lies: a second text of tens of megabytes, held beside the
// last one while it was written, raised the program's memory by its size. Everything that can
// fail is read first, so that an error leaves `text` as it was. The text between the changed
// pieces (the head, the changed tracks, the tail) moves by the growth of the pieces before it:
// the runs that move right are moved last to first, then those that move left first to last, so
// that no run is written over before it has moved.
lumbra_common::Result<bool> patch_library_state(std::string& text, Library& catalogue,
                                                std::vector<TrackPlace>& places,
                                                std::span<const std::int64_t> changed) {
    if (places.empty()) return false;
    std::vector<std::pair<std::int64_t, std::string>> fresh;  // by id
    auto read = catalogue.visit_tracks(
        changed, [&](const TrackRowView& track) -> lumbra_common::Result<void> {
            std::string written;
            TextWriter(written).track(track);
            fresh.emplace_back(track.id, std::move(written));
            return {};
        });
    if (!read) return std::unexpected(read.error());
    std::sort(fresh.begin(), fresh.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each changed track must still be one of the answer's, and each found: else the list
    // itself changed, and only a full read answers.
    std::size_t matched = 0;
    for (const auto& place : places) {
        if (std::binary_search(changed.begin(), changed.end(), place.id)) ++matched;
    }
    if (matched != fresh.size() || fresh.size() != changed.size()) return false;
    std::string head, tail;
    if (auto r = append_head(head, catalogue); !r) return std::unexpected(r.error());
    if (auto r = append_tail(tail, catalogue); !r) return std::unexpected(r.error());

    // The pieces in the text's order, and the runs between them.
    struct Piece {
        std::size_t begin, end;   // in the old text
        const std::string* with;  // the new bytes
        std::size_t place;        // the track's entry in `places`; none for the head and tail
    };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<Piece> pieces;
    pieces.push_back({0, places.front().begin, &head, kNone});
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto found =
            std::lower_bound(fresh.begin(), fresh.end(), places[i].id,
                             [](const auto& entry, std::int64_t key) { return entry.first < key; });
        if (found != fresh.end() && found->first == places[i].id) {
            pieces.push_back({places[i].begin, places[i].end, &found->second, i});
        }
    }
    pieces.push_back({places.back().end, text.size(), &tail, kNone});
    // Where each piece starts in the new text, and how far each run between two pieces moves.
    std::vector<std::size_t> starts(pieces.size());
    struct Run {
        std::size_t begin, end;
        std::ptrdiff_t shift;
    };
    std::vector<Run> runs;
    std::size_t at = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        starts[k] = at;
        at += pieces[k].with->size();
        if (k + 1 == pieces.size()) break;
        const Run run{pieces[k].end, pieces[k + 1].begin,
                      static_cast<std::ptrdiff_t>(at) - static_cast<std::ptrdiff_t>(pieces[k].end)};
        runs.push_back(run);
        at += run.end - run.begin;
    }
    const std::size_t new_size = at;
    // The places first, from the old ones: a track not changed moves with its run.
    for (std::size_t i = 0, k = 0; i < places.size(); ++i) {
        if (k + 1 < pieces.size() - 1 && pieces[k + 1].place == i) {
            ++k;
            places[i].begin = starts[k];
            places[i].end = starts[k] + pieces[k].with->size();
            continue;
        }
        places[i].begin =
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(places[i].begin) + runs[k].shift);
        places[i].end =
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(places[i].end) + runs[k].shift);
    }
    if (new_size > text.size()) text.resize(new_size);
    char* data = text.data();
    auto move_run = [&](const Run& run) {
        if (run.end > run.begin) {
            std::memmove(data + static_cast<std::ptrdiff_t>(run.begin) + run.shift,
                         data + run.begin, run.end - run.begin);
        }
    };
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (run->shift > 0) move_run(*run);
    }
    for (const auto& run : runs) {
        if (run.shift < 0) move_run(run);
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::string& with = *pieces[k].with;
        if (!with.empty()) std::memcpy(data + starts[k], with.data(), with.size());
    }
    text.resize(new_size);
    return true;
}

}  // namespace lumbra_app_lib
