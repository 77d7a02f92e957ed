#include "lumbra_engine/tags.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "fixture.hpp"

namespace lumbra_engine::tags {
namespace {

using testing::quoted;
using testing::run;
using testing::TempDir;

TagLib::String u(const char* text) {
    return TagLib::String(text, TagLib::String::UTF8);
}

void id3_frame(TagLib::ID3v2::Tag& tag, const char* id, const char* text) {
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(u(text));
    tag.addFrame(frame);
}

void common_fields(TagLib::Tag& tag, const char* title) {
    tag.setTitle(u(title));
    tag.setArtist(u("Ärtist"));
    tag.setAlbum(u("Album"));
    tag.setGenre(u("Techno"));
    tag.setComment(u("  spaced comment "));
}

bool save(TagLib::File& file) {
    return file.save();
}
// Each kind is written as set up: TagLib would otherwise copy ID3v1 and ID3v2 into each other.
bool save(TagLib::MPEG::File& file) {
    return file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v4,
                     TagLib::File::DoNotDuplicate);
}

template <class File>
void with_file(const std::filesystem::path& path, const std::function<void(File&)>& edit) {
    File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    edit(file);
    ASSERT_TRUE(save(file));
}

void xiph(TagLib::Ogg::XiphComment& tag, const std::map<std::string, std::string>& fields) {
    for (const auto& [key, value] : fields) tag.addField(key, u(value.c_str()));
}

struct TagCase {
    const char* name;
    const char* file;   // the extension picks container and codec
    const char* codec;  // ffmpeg output options
    std::function<void(const std::filesystem::path&)> write;
    Tags expected;
};

std::ostream& operator<<(std::ostream& out, const TagCase& c) {
    return out << c.name;
}

Tags full(const char* title, std::optional<std::string> key_text, std::optional<std::string> key,
          std::optional<float> bpm) {
    return Tags{title,
                "Ärtist",
                "Album",
                "Techno",
                "  spaced comment ",
                std::move(key),
                std::move(key_text),
                bpm};
}

const TagCase kCases[] = {
    {"id3v2", "a.mp3", "-c:a libmp3lame",
     [](const auto& path) {
         with_file<TagLib::MPEG::File>(path, [](auto& f) {
             auto* tag = f.ID3v2Tag(true);
             common_fields(*tag, "Title");
             id3_frame(*tag, "TKEY", "Am");
             id3_frame(*tag, "TBPM", "124");
         });
     },
     full("Title", "Am", "8A", 124.0f)},
    {"id3v2 before id3v1", "b.mp3", "-c:a libmp3lame",
     [](const auto& path) {
         with_file<TagLib::MPEG::File>(path, [](auto& f) {
             common_fields(*f.ID3v1Tag(true), "Old title");
             auto* tag = f.ID3v2Tag(true);
             tag->setTitle(u("New title"));
             id3_frame(*tag, "TKEY", "   ");
             id3_frame(*tag, "TBPM", "-120");
         });
     },
     Tags{.title = "New title"}},
    {"id3v1 alone", "c.mp3", "-c:a libmp3lame",
     [](const auto& path) {
         with_file<TagLib::MPEG::File>(path, [](auto& f) {
             f.strip(TagLib::MPEG::File::AllTags);
             common_fields(*f.ID3v1Tag(true), "Only v1");
         });
     },
     Tags{"Only v1", "Ärtist", "Album", "Techno", "  spaced comment "}},
    {"ape on mp3", "d.mp3", "-c:a libmp3lame",
     [](const auto& path) {
         with_file<TagLib::MPEG::File>(path, [](auto& f) {
             f.strip(TagLib::MPEG::File::AllTags);
             f.APETag(true)->setTitle(u("Ape title"));
         });
     },
     Tags{.title = "Ape title"}},
    {"vorbis comment in flac", "a.flac", "-c:a flac",
     [](const auto& path) {
         with_file<TagLib::FLAC::File>(path, [](auto& f) {
             auto* tag = f.xiphComment(true);
             common_fields(*tag, "Flac title");
             xiph(*tag, {{"INITIALKEY", "F#m"}, {"BPM", "128,5"}});
             // Another kind in the same file loses to the primary one.
             f.ID3v2Tag(true)->setTitle(u("ID3 title"));
         });
     },
     full("Flac title", "F#m", "11A", 128.5f)},
    {"vorbis", "a.ogg", "-c:a libvorbis",
     [](const auto& path) {
         with_file<TagLib::Ogg::Vorbis::File>(path, [](auto& f) {
             xiph(*f.tag(),
                  {{"TITLE", "Ogg"}, {"INITIALKEY", "10m"}, {"BPM", "0"}, {"COMMENT", " \t "}});
         });
     },
     Tags{.title = "Ogg", .key = "5A", .key_text = "10m"}},
    {"opus", "b.ogg", "-c:a libopus",
     [](const auto& path) {
         with_file<TagLib::Ogg::Opus::File>(path, [](auto& f) {
             xiph(*f.tag(), {{"INITIALKEY", "H minor"}, {"BPM", " 126 "}});
         });
     },
     Tags{.key_text = "H minor", .bpm = 126.0f}},
    {"mp4 freeform", "a.m4a", "-c:a aac",
     [](const auto& path) {
         with_file<TagLib::MP4::File>(path, [](auto& f) {
             auto* tag = f.tag();
             common_fields(*tag, "M4A title");
             tag->setItem("----:com.apple.iTunes:initialkey", TagLib::StringList(u("Bbm")));
             tag->setItem("----:com.apple.iTunes:BPM", TagLib::StringList(u("")));
             tag->setItem("tmpo", TagLib::MP4::Item(124));
         });
     },
     full("M4A title", "Bbm", "3A", 124.0f)},
    {"mp4 without fallback", "b.m4a", "-c:a alac",
     [](const auto& path) {
         with_file<TagLib::MP4::File>(path, [](auto& f) {
             auto* tag = f.tag();
             TagLib::ByteVectorList data;
             data.append(TagLib::ByteVector("\x01\x02", 2));
             TagLib::MP4::Item bytes(data);
             tag->setItem("----:com.apple.iTunes:initialkey", bytes);
             tag->setItem("----:com.apple.iTunes:BPM", TagLib::StringList(u("fast")));
             tag->setItem("tmpo", TagLib::MP4::Item(120));
         });
     },
     Tags{}},
    {"mp4 zero tempo", "c.m4a", "-c:a aac",
     [](const auto& path) {
         with_file<TagLib::MP4::File>(path, [](auto& f) {
             f.tag()->setItem("tmpo", TagLib::MP4::Item(0));
             f.tag()->setItem("----:com.apple.iTunes:initialkey", TagLib::StringList(u(" 8a ")));
         });
     },
     Tags{.key = "8A", .key_text = " 8a "}},
    {"id3v2 in wav", "a.wav", "-c:a pcm_s16le",
     [](const auto& path) {
         with_file<TagLib::RIFF::WAV::File>(path, [](auto& f) {
             f.InfoTag()->setTitle(u("Info title"));
             auto* tag = f.ID3v2Tag();
             tag->setTitle(u("Wav title"));
             id3_frame(*tag, "TKEY", "12B");
         });
     },
     Tags{.title = "Wav title", .key = "12B", .key_text = "12B"}},
    {"riff info alone", "b.wav", "-c:a pcm_s16le",
     [](const auto& path) {
         with_file<TagLib::RIFF::WAV::File>(path, [](auto& f) {
             f.InfoTag()->setTitle(u("Info title"));
             f.InfoTag()->setArtist(u("Info artist"));
         });
     },
     Tags{.title = "Info title", .artist = "Info artist"}},
    {"id3v2 in aiff", "a.aiff", "-c:a pcm_s16be",
     [](const auto& path) {
         with_file<TagLib::RIFF::AIFF::File>(path, [](auto& f) {
             auto* tag = f.tag();
             tag->setTitle(u("Aiff title"));
             id3_frame(*tag, "TKEY", "E flat");
             id3_frame(*tag, "TBPM", "  ");
         });
     },
     Tags{.title = "Aiff title", .key = "12B", .key_text = "E flat"}},
    {"no tag at all", "c.wav", "-c:a pcm_s16le", [](const auto&) {}, Tags{}},
};

class ReadTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(ReadTags, ReadsThePrimaryTag) {
    const TagCase& c = GetParam();
    TempDir dir;
    const auto file = dir / c.file;
    ASSERT_TRUE(run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=0.3 -ac 2 "
                    "-map_metadata -1 -fflags +bitexact -write_id3v2 0 -write_xing 0 " +
                    std::string(c.codec) + " " + quoted(file)) ||
                run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=0.3 -ac 2 "
                    "-map_metadata -1 -fflags +bitexact " +
                    std::string(c.codec) + " " + quoted(file)));
    c.write(file);
    const auto tags = read_tags(file);
    ASSERT_TRUE(tags.has_value()) << tags.error().full();
    EXPECT_EQ(tags->title, c.expected.title);
    EXPECT_EQ(tags->artist, c.expected.artist);
    EXPECT_EQ(tags->album, c.expected.album);
    EXPECT_EQ(tags->genre, c.expected.genre);
    EXPECT_EQ(tags->comment, c.expected.comment);
    EXPECT_EQ(tags->key_text, c.expected.key_text);
    EXPECT_EQ(tags->key, c.expected.key);
    EXPECT_EQ(tags->bpm, c.expected.bpm);
}

INSTANTIATE_TEST_SUITE_P(TagSources, ReadTags, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
});

// Tags as another writer, ffmpeg, lays them out.
TEST(ReadTagsFromFfmpeg, ReadsItsFrames) {
    TempDir dir;
    const auto mp3 = dir / "tagged.mp3";
    ASSERT_TRUE(
        run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=0.3 "
            "-metadata title=Tune -metadata artist=Someone -metadata TKEY=Ebm "
            "-metadata TBPM=126 -c:a libmp3lame " +
            quoted(mp3)));
    const auto from_mp3 = read_tags(mp3);
    ASSERT_TRUE(from_mp3.has_value()) << from_mp3.error().full();
    EXPECT_EQ(from_mp3->title, "Tune");
    EXPECT_EQ(from_mp3->artist, "Someone");
    EXPECT_EQ(from_mp3->key, "2A");
    EXPECT_EQ(from_mp3->bpm, 126.0f);

    const auto flac = dir / "tagged.flac";
    ASSERT_TRUE(
        run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=0.3 "
            "-metadata title=Tune -metadata INITIALKEY=6d -metadata BPM=127.5 "
            "-c:a flac " +
            quoted(flac)));
    const auto from_flac = read_tags(flac);
    ASSERT_TRUE(from_flac.has_value()) << from_flac.error().full();
    EXPECT_EQ(from_flac->title, "Tune");
    EXPECT_EQ(from_flac->key, "1B");
    EXPECT_EQ(from_flac->bpm, 127.5f);
}

TEST(ReadTagsErrors, UnreadableFilesAreErrors) {
    TempDir dir;
    const auto missing = read_tags(dir / "missing.mp3");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "open " + (dir / "missing.mp3").string());
    EXPECT_EQ(missing.error().causes(),
              std::vector<std::string>{lumbra_common::os_error(ENOENT).message()});

    testing::write_bytes(dir / "notes.txt", "not audio\n");
    EXPECT_FALSE(read_tags(dir / "notes.txt").has_value());
}

}  // namespace
}  // namespace lumbra_engine::tags
