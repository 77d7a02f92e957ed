#include "lumbra_engine/tags.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "bpm.hpp"
#include "lumbra_common/text.hpp"
#include "lumbra_engine/camelot.hpp"

namespace lumbra_engine::tags {
namespace {

// The tag kinds whose key and BPM items are known by name.
enum class Kind { id3v2, mp4, xiph, other };

struct Chosen {
    TagLib::Tag* tag = nullptr;
    Kind kind = Kind::other;
};

Chosen choose_mpeg(TagLib::MPEG::File& file) {
    if (file.hasID3v2Tag()) return {file.ID3v2Tag(), Kind::id3v2};
    if (file.hasAPETag()) return {file.APETag(), Kind::other};
    if (file.hasID3v1Tag()) return {file.ID3v1Tag(), Kind::other};
    return {};
}

Chosen choose_flac(TagLib::FLAC::File& file) {
    if (file.hasXiphComment()) return {file.xiphComment(), Kind::xiph};
    if (file.hasID3v2Tag()) return {file.ID3v2Tag(), Kind::id3v2};
    if (file.hasID3v1Tag()) return {file.ID3v1Tag(), Kind::other};
    return {};
}

Chosen choose_wav(TagLib::RIFF::WAV::File& file) {
    if (file.hasID3v2Tag()) return {file.ID3v2Tag(), Kind::id3v2};
    if (file.hasInfoTag()) return {file.InfoTag(), Kind::other};
    return {};
}

// The primary tag of the format, else the first tag the file has.
Chosen choose(TagLib::File* file) {
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) return choose_mpeg(*mpeg);
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) return choose_flac(*flac);
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        return mp4->hasMP4Tag() ? Chosen{mp4->tag(), Kind::mp4} : Chosen{};
    }
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) return choose_wav(*wav);
    if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        return aiff->hasID3v2Tag() ? Chosen{aiff->tag(), Kind::id3v2} : Chosen{};
    }
    if (auto* ogg_flac = dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) {
        return ogg_flac->hasXiphComment() ? Chosen{ogg_flac->tag(), Kind::xiph} : Chosen{};
    }
    if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
        return {vorbis->tag(), Kind::xiph};
    }
    if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) return {opus->tag(), Kind::xiph};
    if (auto* speex = dynamic_cast<TagLib::Ogg::Speex::File*>(file)) {
        return {speex->tag(), Kind::xiph};
    }
    return {file->tag(), Kind::other};
}

std::string utf8(const TagLib::String& text) {
    return text.to8Bit(true);
}

bool blank(const std::string& text) {
    return lumbra_common::trim_unicode(text).empty();
}

// The accessor's text when the tag holds the item (empty text included), else absent.
std::optional<std::string> field(const TagLib::PropertyMap& properties, const char* name,
                                 const TagLib::String& value) {
    if (!value.isEmpty() || properties.contains(name)) return utf8(value);
    return std::nullopt;
}

std::optional<std::string> id3v2_text(TagLib::ID3v2::Tag& tag, const char* frame_id) {
    const auto& frames = tag.frameListMap()[frame_id];
    if (frames.isEmpty()) return std::nullopt;
    return utf8(frames.front()->toString());
}

// Freeform items of other than text type come back from TagLib without strings.
std::optional<std::string> mp4_text(TagLib::MP4::Tag& tag, const char* key) {
    if (!tag.contains(key)) return std::nullopt;
    const auto strings = tag.item(key).toStringList();
    if (strings.isEmpty()) return std::nullopt;
    return utf8(strings.front());
}

std::optional<std::string> xiph_text(TagLib::Ogg::XiphComment& tag, const char* key) {
    const auto& fields = tag.fieldListMap();
    const auto found = fields.find(key);
    if (found == fields.end() || found->second.isEmpty()) return std::nullopt;
    return utf8(found->second.front());
}

struct MusicalItems {
    std::optional<std::string> key;
    std::optional<std::string> bpm;
    std::optional<std::string> integer_bpm;
};

MusicalItems musical_items(const Chosen& chosen) {
    MusicalItems items;
    switch (chosen.kind) {
        case Kind::id3v2: {
            auto& tag = static_cast<TagLib::ID3v2::Tag&>(*chosen.tag);
            items.key = id3v2_text(tag, "TKEY");
            items.integer_bpm = id3v2_text(tag, "TBPM");
            break;
        }
        case Kind::mp4: {
            auto& tag = static_cast<TagLib::MP4::Tag&>(*chosen.tag);
            items.key = mp4_text(tag, "----:com.apple.iTunes:initialkey");
            items.bpm = mp4_text(tag, "----:com.apple.iTunes:BPM");
            if (tag.contains("tmpo")) items.integer_bpm = std::to_string(tag.item("tmpo").toInt());
            break;
        }
        case Kind::xiph: {
            auto& tag = static_cast<TagLib::Ogg::XiphComment&>(*chosen.tag);
            items.key = xiph_text(tag, "INITIALKEY");
            items.bpm = xiph_text(tag, "BPM");
            break;
        }
        case Kind::other:
            break;
    }
    return items;
}

// TagLib lists every top-level chunk of a RIFF or AIFF file before it looks for tags, at a cost
// of seconds and hundreds of megabytes for a file of a million empty chunks. Real files hold a
// handful, so past this many the tags count as unreadable.
constexpr std::size_t kMaxChunks = 10'000;

std::uint32_t chunk_size(const unsigned char* p, bool big_endian) {
    const std::uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    return big_endian ? b0 << 24 | b1 << 16 | b2 << 8 | b3 : b3 << 24 | b2 << 16 | b1 << 8 | b0;
}

// Walks the chunk headers the way TagLib does (size, then a pad byte when the size is odd) and
// stops as soon as the count is past the bound or a header is not one. Files of other kinds are not
// walked.
bool too_many_chunks(int fd) {
    unsigned char head[12];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool rifx = std::memcmp(head, "RIFX", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 && (std::memcmp(head + 8, "AIFF", 4) == 0 ||
                                                            std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!riff && !rifx && !aiff) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const auto end = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t pos = 12;
    for (std::size_t count = 1; pos + 8 <= end; ++count) {
        unsigned char chunk[8];
        if (::pread(fd, chunk, sizeof chunk, static_cast<off_t>(pos)) != 8) return false;
        // TagLib's own walk ends at a name of other than printable ASCII (zero padding, say).
        for (int i = 0; i < 4; ++i) {
            if (chunk[i] < 32 || chunk[i] > 127) return false;
        }
        if (count > kMaxChunks) return true;
        const std::uint64_t size = chunk_size(chunk + 4, rifx || aiff);
        pos += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace

// One leading "+" is allowed, as decimal parsers commonly do; "inf" and overflowing texts
// give nothing.
std::optional<float> parse_bpm(std::string_view text) {
    std::string number = lumbra_common::trim_unicode(text);
    for (char& c : number) {
        if (c == ',') c = '.';
    }
    std::string_view digits = number;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    float value = 0.0f;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!std::isfinite(value) || !(value > 0.0f)) return std::nullopt;
    return value;
}

Result<Tags> read_tags(const std::filesystem::path& path) {
    // TagLib only says that opening failed; the system says why.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return fail(
            Error("open " + lumbra_common::path_text(path), lumbra_common::os_error(errno)));
    }
    const bool crowded = too_many_chunks(fd);
    ::close(fd);
    if (crowded) {
        return fail(Error("cannot read the tags",
                          Error("more than " + std::to_string(kMaxChunks) + " chunks")));
    }

    try {
        TagLib::FileRef ref(path.c_str(), false);
        TagLib::File* file = ref.file();
        if (file == nullptr) return fail("unrecognised file type");
        if (!file->isValid()) return fail("cannot read the tags");

        Tags tags;
        const Chosen chosen = choose(file);
        if (chosen.tag == nullptr) return tags;
        TagLib::Tag& tag = *chosen.tag;
        const TagLib::PropertyMap properties = tag.properties();
        tags.title = field(properties, "TITLE", tag.title());
        tags.artist = field(properties, "ARTIST", tag.artist());
        tags.album = field(properties, "ALBUM", tag.album());
        tags.genre = field(properties, "GENRE", tag.genre());
        if (const std::string comment = utf8(tag.comment()); !blank(comment)) {
            tags.comment = comment;
        }

        const MusicalItems items = musical_items(chosen);
        if (items.key && !blank(*items.key)) {
            tags.key_text = items.key;
            tags.key = camelot::parse(*items.key);
        }
        // A present but unparsable BPM item does not fall back to the integer item.
        if (items.bpm && !blank(*items.bpm)) {
            tags.bpm = parse_bpm(*items.bpm);
        } else if (items.integer_bpm && !blank(*items.integer_bpm)) {
            tags.bpm = parse_bpm(*items.integer_bpm);
        }
        return tags;
    } catch (const std::exception& e) {
        return fail(std::string("cannot read the tags: ") + e.what());
    }
}

}  // namespace lumbra_engine::tags
