// Where takes go and what they are called, and the JSON forms of the recording records.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "app_test_support.hpp"
#include "lumbra_app_lib/record.hpp"
#include "lumbra_app_lib/recording_records.hpp"

namespace lumbra_app_lib {
namespace {

using testing::TempDir;

// Sets HOME (or unsets it for nullopt) for one scope.
class HomeSet {
  public:
    explicit HomeSet(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        if (value) {
            ::setenv("HOME", value->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    ~HomeSet() {
        if (old_) {
            ::setenv("HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

  private:
    std::optional<std::string> old_;
};

TEST(RecordingsDir, FollowsHome) {
    TempDir dir;
    const auto home = dir.path().string();
    {
        HomeSet set(home);
        auto found = record::recordings_dir();
        ASSERT_TRUE(found) << found.error().message();
        EXPECT_EQ(*found, dir.path() / "Music/tavik Recordings");
        std::filesystem::create_directories(dir.path() / "Music/Lumbra Recordings");
        found = record::recordings_dir();
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, dir.path() / "Music/Lumbra Recordings");
    }
    {
        // A file of the preferred name is not a folder.
        std::filesystem::remove_all(dir.path() / "Music");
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
        HomeSet set(std::string("/tmp/\xff"));
        EXPECT_EQ(record::recordings_dir().error().message(),
                  "environment variable was not valid unicode");
    }
}

TEST(TakePath, ReplacesSeparatorsAndCountsUp) {
    TempDir dir;
    struct Case {
        std::string name;
        const char* first;
    };
    const Case cases[] = {
        {"Fri 12/01: Club", "Fri 12-01- Club.wav"},
        {std::string("a\0b", 3), "a-b.wav"},
        {"../up", "..-up.wav"},
        {"plain", "plain.wav"},
    };
    for (const auto& c : cases) {
        const auto first = record::take_path(dir.path(), c.name);
        EXPECT_EQ(first, dir.path() / c.first) << c.name;
        std::ofstream(first) << "x";
        const auto second = record::take_path(dir.path(), c.name);
        EXPECT_EQ(second.filename().string(),
                  std::string(c.first).substr(0, std::string(c.first).size() - 4) + " 2.wav");
        std::ofstream(second) << "x";
        EXPECT_EQ(record::take_path(dir.path(), c.name).filename().string(),
                  std::string(c.first).substr(0, std::string(c.first).size() - 4) + " 3.wav");
    }
    // A dangling link still holds its name.
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "link.wav");
    EXPECT_EQ(record::take_path(dir.path(), "link").filename(), "link 2.wav");
}

TEST(FirstChannel, NeverWrapsToAnotherPair) {
    struct Case {
        std::uint16_t pair;
        std::uint16_t first;
    };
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
    for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.text);
}

}  // namespace
}  // namespace lumbra_app_lib
