// Where takes go and what they are called, and the JSON forms of the recording records.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "app_test_support.hpp"
#include "lumbra_app_lib/record.hpp"
#include "lumbra_app_lib/recording_records.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_app_lib {
namespace {

using testing::TempDir;

// Sets HOME (or unsets it for nullopt) for one scope.
class HomeSet {
  public:
    // The old value is copied into a string before the change, since the pointer from `getenv` may
    // not survive a `setenv`.
    explicit HomeSet(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        if (value) {
            ::setenv("HOME", value->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    // A variable that was absent before is removed again rather than left as an empty string,
    // which `getenv` would report as set.
    ~HomeSet() {
        if (old_) {
            ::setenv("HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

  private:
    // Empty when HOME was not set at construction.
    std::optional<std::string> old_;
};

// Each block sets HOME for itself and puts it back at its end, so the cases with a missing or
// malformed value cannot leak into other tests.
TEST(RecordingsDir, FollowsHome) {
    TempDir dir;
    const auto home = dir.path().string();
    {
        HomeSet set(home);
        auto found = record::recordings_dir();
        ASSERT_TRUE(found) << found.error().message();
        // Neither folder exists yet, and the lookup still answers with a path. Once the preferred
        // folder has been made, the same call switches to it, so the answer is worked out anew
        // rather than remembered.
        EXPECT_EQ(*found, dir.path() / "Music/tavik Recordings");
        std::filesystem::create_directories(dir.path() / "Music/Lumbra Recordings");
        found = record::recordings_dir();
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, dir.path() / "Music/Lumbra Recordings");
    }
    {
        // A file of the preferred name is not a folder.
        std::filesystem::remove_all(dir.path() / "Music");
        // The block before left a folder of the preferred name, which has to go before a file can
        // take its place.
        std::filesystem::create_directories(dir.path() / "Music");
        std::ofstream(dir.path() / "Music/Lumbra Recordings") << "x";
        HomeSet set(home);
        EXPECT_EQ(record::recordings_dir().value(), dir.path() / "Music/tavik Recordings");
    }
    {
        HomeSet set(std::nullopt);
        EXPECT_EQ(record::recordings_dir().error().message(), "environment variable not found");
    }
    {
        // The byte 0xff occurs in no valid UTF-8 text, so this HOME is set but unusable and gets a
        // message different from that of a missing one.
        HomeSet set(std::string("/tmp/\xff"));
        EXPECT_EQ(record::recordings_dir().error().message(),
                  "environment variable was not valid unicode");
    }
}

// Each case claims the names it is given by creating the files, which drives the count:
// "plain.wav", then "plain 2.wav", then "plain 3.wav".
TEST(TakePath, ReplacesSeparatorsAndCountsUp) {
    TempDir dir;
    struct Case {
        std::string name;
        const char* first;
    };
    // Slash, colon and the zero byte each become a dash, so "../up" turns into the single name
    // "..-up.wav" and cannot climb out of the folder. The name with a zero byte is built with its
    // length, 3, because a plain C string would end after the "a".
    const Case cases[] = {
        {"Fri 12/01: Club", "Fri 12-01- Club.wav"},
        {std::string("a\0b", 3), "a-b.wav"},
        {"../up", "..-up.wav"},
        {"plain", "plain.wav"},
    };
    for (const auto& c : cases) {
        const auto first = record::take_path(dir.path(), c.name).value();
        EXPECT_EQ(first, dir.path() / c.first) << c.name;
        std::ofstream(first) << "x";
        const auto second = record::take_path(dir.path(), c.name).value();
        // Taking 4 characters off removes ".wav", so the number is expected between the stem and
        // the extension.
        EXPECT_EQ(second.filename().string(),
                  std::string(c.first).substr(0, std::string(c.first).size() - 4) + " 2.wav");
        std::ofstream(second) << "x";
        EXPECT_EQ(record::take_path(dir.path(), c.name).value().filename().string(),
                  std::string(c.first).substr(0, std::string(c.first).size() - 4) + " 3.wav");
    }
    // A dangling link still holds its name.
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "link.wav");
    // A check that followed the link would find no target and take "link.wav" for free; the link
    // itself has to be looked at.
    EXPECT_EQ(record::take_path(dir.path(), "link").value().filename(), "link 2.wav");
}

// Names too long for a file name lose their end, never half a character, and keep room for the
// number and the extension.
TEST(TakePath, ShortensLongNamesAtACharacterBoundary) {
    TempDir dir;
    std::string cjk;
    for (int i = 0; i < 84; ++i) cjk += "\u97f3";  // 3 bytes each: 252 in all
    struct Case {
        std::string name;
        std::size_t first_bytes;   // of the first file name
        std::size_t second_bytes;  // of the " 2" one
    };
    // A file name may have 255 bytes, which leaves 251 for the stem before ".wav" and 249 before "
    // 2.wav". The 252 bytes of three-byte characters therefore shrink to 83 characters, 249 bytes,
    // in both names. For 250 "c" and two accented letters, byte 251 would be half a letter, so the
    // first stem ends at 250 and the second at 249. The 249 "d" fit both times and lose nothing.
    const Case cases[] = {
        {cjk, 3 * 83 + 4, 3 * 83 + 6},
        {std::string(251, 'a'), 255, 255},
        {std::string(400, 'b'), 255, 255},
        {std::string(250, 'c') + "\u00e9\u00e9", 250 + 4, 249 + 6},
        {std::string(249, 'd'), 253, 255},
    };
    for (const auto& c : cases) {
        auto first = record::take_path(dir.path(), c.name);
        ASSERT_TRUE(first) << first.error().message();
        const std::string name = first->filename().string();
        EXPECT_EQ(name.size(), c.first_bytes) << c.name;
        EXPECT_TRUE(name.ends_with(".wav")) << name;
        EXPECT_TRUE(lumbra_common::is_valid_utf8(name)) << name;
        // What is left of the name must be its unchanged beginning, so shortening may cut only at
        // the end.
        EXPECT_TRUE(c.name.starts_with(name.substr(0, name.size() - 4))) << name;
        // Creating the file proves that the file system accepts a name of this length, and also
        // occupies it so that the next call has to number.
        std::ofstream(*first) << "x";
        ASSERT_TRUE(std::filesystem::exists(*first)) << name;
        auto second = record::take_path(dir.path(), c.name);
        ASSERT_TRUE(second) << second.error().message();
        const std::string next = second->filename().string();
        EXPECT_EQ(next.size(), c.second_bytes) << c.name;
        EXPECT_TRUE(next.ends_with(" 2.wav")) << next;
        EXPECT_TRUE(lumbra_common::is_valid_utf8(next)) << next;
    }
}

// Only a name that does not exist is free; a folder whose names cannot be looked at is an error,
// not a name taken under every number.
TEST(TakePath, AFolderThatCannotBeLookedAtIsAnError) {
    TempDir dir;
    std::ofstream(dir.path() / "a file") << "x";
    std::filesystem::create_symlink(dir.path() / "loop", dir.path() / "loop");
    struct Case {
        std::filesystem::path folder;
        const char* reason;
    };
    // Three ways for the lookup itself to fail: a regular file used as a folder, a link that
    // points to itself, and a single component of 4100 bytes, far over the limit for a name.
    const Case cases[] = {
        {dir.path() / "a file", "Not a directory"},
        {dir.path() / "loop", "Too many levels of symbolic links"},
        {dir.path() / std::string(4100, 'x'), "File name too long"},
    };
    for (const auto& c : cases) {
        auto path = record::take_path(c.folder, "Set");
        ASSERT_FALSE(path) << c.reason;
        // The message has two parts, a fixed beginning and the system's own reason, and they are
        // checked separately because the path stands in the text too.
        EXPECT_TRUE(path.error().message().starts_with("cannot name the take ")) << c.reason;
        EXPECT_NE(path.error().message().find(c.reason), std::string::npos)
            << path.error().message();
    }
}

TEST(FirstChannel, NeverWrapsToAnotherPair) {
    struct Case {
        std::uint16_t pair;
        std::uint16_t first;
    };
    // The first channel is twice the pair, held at 65535. Pair 32767 gives 65534; pair 32768 would
    // give 65536, which in 16 bits is 0 and would silently record the first pair instead.
    const Case cases[] = {{0, 0}, {1, 2}, {32767, 65534}, {32768, 65535}, {65535, 65535}};
    for (const auto& c : cases) EXPECT_EQ(record::first_channel(c.pair), c.first) << c.pair;
}

TEST(RecordingRecords, WriteEveryKeyInOrder) {
    lumbra_library::RecordingTrack heard;
    heard.track_id = 7;
    heard.heard_from = 12.5;
    heard.leads_from = 20.0;
    heard.heard_until = 200.25;
    heard.rate = 1.02;
    heard.track_at = 3.0;
    // Only the plain fields are set here, so the optional ones must come out as null and the
    // tracks as an empty list, not be left out.
    lumbra_library::Recording bare;
    bare.id = 3;
    bare.path = "/r/a.wav";
    bare.name = "a";
    bare.recorded_at = 1700000000;
    lumbra_library::Recording full = bare;
    full.folder_id = 2;
    full.archived = true;
    full.duration = 3600.5;
    full.matched_at = 1700000100;
    // The second track is left at its defaults, which shows its null and zero forms next to a
    // track with every field filled.
    full.tracks = {heard, lumbra_library::RecordingTrack{}};

    struct Case {
        Json value;
        const char* text;
    };
    const Case cases[] = {
        {to_json(bare), R"({"id":3,"path":"/r/a.wav","name":"a","folderId":null,"archived":false,)"
                        R"("duration":null,"recordedAt":1700000000,"matchedAt":null,"tracks":[]})"},
        {to_json(full),
         R"({"id":3,"path":"/r/a.wav","name":"a","folderId":2,"archived":true,)"
         R"("duration":3600.5,"recordedAt":1700000000,"matchedAt":1700000100,"tracks":[)"
         R"({"trackId":7,"heardFrom":12.5,"leadsFrom":20.0,"heardUntil":200.25,"rate":1.02,)"
         R"("trackAt":3.0},)"
         R"({"trackId":null,"heardFrom":0.0,"leadsFrom":null,"heardUntil":0.0,"rate":null,)"
         R"("trackAt":null}]})"},
        {to_json(RecordingsList{{}, {{4, "Club"}}}),
         R"({"recordings":[],"folders":[{"id":4,"name":"Club"}]})"},
        {recordings_changed(), R"({"kind":"changed"})"},
        {recordings_matching("/r/a.wav", 20, 719),
         R"({"kind":"matching","path":"/r/a.wav","done":20,"total":719})"},
    };
    // Comparing the dumped text, not the parsed values, is what makes key order count; it also
    // fixes that whole seconds keep their ".0" while the times of day stay integers.
    for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.text);
}

}  // namespace
}  // namespace lumbra_app_lib
