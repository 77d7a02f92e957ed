#include "lumbra_app_lib/records.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "app_test_support.hpp"

namespace lumbra_app_lib {
namespace {

using testing::call;
using testing::TempDir;

TEST(Records, NumbersAreShortestAndNonFiniteIsNull) {
    struct Case {
        Json value;
        const char* text;
    };
    const Case cases[] = {
        {number(12.3f), "12.3"},
        {number(0.1f), "0.1"},
        {number(99.9f), "99.9"},
        {number(12.3), "12.3"},
        {number(std::numeric_limits<float>::quiet_NaN()), "null"},
        {number(std::numeric_limits<float>::infinity()), "null"},
        {number(-std::numeric_limits<double>::infinity()), "null"},
        {number(std::optional<double>(std::nan(""))), "null"},
        {number(std::optional<double>()), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.text);
}

TEST(Records, TrackInfoWritesEveryKeyInOrder) {
    lumbra_library::TrackInfo bare;
    bare.id = 4;
    bare.path = "/m/a \"b\".mp3";
    bare.size = 9000000;
    bare.title = "a";
    bare.genre = std::nullopt;  // no genre: null, never ""
    bare.lufs = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(to_json(bare).dump(),
              R"({"id":4,"path":"/m/a \"b\".mp3","size":9000000,"title":"a","artist":"",)"
              R"("genre":null,"comment":null,"tagBpm":null,"tagKey":null,"notes":null,"tags":[],)"
              R"("missing":false,"analyzed":false,"duration":null,"bpm":null,)"
              R"("bpmConfidence":null,"key":null,"keyConfidence":null,"lufs":null,)"
              R"("brightness":null,"onsetRate":null,"cutoffHz":null,"firstDownbeat":null,)"
              R"("flag":null,"played":false,"cleared":false,"rating":null,"styles":[],)"
              R"("bright":null,"arousal":null})");

    lumbra_library::TrackInfo full{7,
                                   "/m/t.flac",
                                   12,
                                   "T",
                                   "A",
                                   "Techno",
                                   "c",
                                   124.0,
                                   "8A",
                                   "n",
                                   {"acid", "deep"},
                                   true,
                                   true,
                                   360.5,
                                   123.99,
                                   0.9,
                                   "9B",
                                   0.8,
                                   -8.2,
                                   2400.0,
                                   3.1,
                                   19500.0,
                                   0.25,
                                   "bad rip",
                                   true,
                                   true,
                                   5,
                                   {"Electronic---Techno"},
                                   0.5,
                                   5.0};
    EXPECT_EQ(to_json(full).dump(),
              R"({"id":7,"path":"/m/t.flac","size":12,"title":"T","artist":"A",)"
              R"("genre":"Techno","comment":"c","tagBpm":124.0,"tagKey":"8A","notes":"n",)"
              R"("tags":["acid","deep"],"missing":true,"analyzed":true,"duration":360.5,)"
              R"("bpm":123.99,"bpmConfidence":0.9,"key":"9B","keyConfidence":0.8,"lufs":-8.2,)"
              R"("brightness":2400.0,"onsetRate":3.1,"cutoffHz":19500.0,"firstDownbeat":0.25,)"
              R"("flag":"bad rip","played":true,"cleared":true,"rating":5,)"
              R"("styles":["Electronic---Techno"],"bright":0.5,"arousal":5.0})");
}

TEST(Records, CrateFolderAndSavedSet) {
    lumbra_library::Crate crate{3,
                                "Peak",
                                std::nullopt,
                                2,
                                false,
                                {{5, "Opening", {1, 2}}},
                                {9},
                                {{1, 16.0}, {9, std::nullopt}}};
    EXPECT_EQ(to_json(crate).dump(),
              R"({"id":3,"name":"Peak","sourcePath":null,"folderId":2,"archived":false,)"
              R"("sections":[{"id":5,"name":"Opening","trackIds":[1,2]}],"loose":[9],)"
              R"("timeline":[{"trackId":1,"mixBars":16.0},{"trackId":9,"mixBars":null}]})");
    EXPECT_EQ(to_json(lumbra_library::Folder{2, "Gigs"}).dump(), R"({"id":2,"name":"Gigs"})");
    lumbra_library::SavedSet set{8, " Friday ", std::nullopt, 1700000000, {{1, 8.5}}};
    EXPECT_EQ(to_json(set).dump(),
              R"({"id":8,"name":" Friday ","crateId":null,"createdAt":1700000000,)"
              R"("clips":[{"trackId":1,"mixBars":8.5}]})");
}

TEST(Records, LibraryStateTextIsItsValuesText) {
    lumbra_library::TrackInfo bare;
    bare.id = 1;
    bare.path = "/m/\xC3\xA9t\xC3\xA9 \x01\"\\.mp3";
    bare.title = "bad \xFF byte\ttab";
    bare.lufs = std::numeric_limits<double>::quiet_NaN();
    bare.bpm = std::numeric_limits<double>::infinity();
    lumbra_library::TrackInfo full = bare;
    full.id = -7;
    full.size = std::numeric_limits<std::int64_t>::max();
    full.artist = "A\nB";
    full.genre = "";
    full.comment = "c";
    full.tag_bpm = 124.0;
    full.tag_key = "8A";
    full.notes = "n";
    full.tags = {"acid", "deep"};
    full.missing = full.analyzed = full.played = full.cleared = true;
    full.duration = 360.5;
    full.bpm = 123.99;
    full.bpm_confidence = 1e-300;
    full.key = "9B";
    full.key_confidence = 0.1 + 0.2;
    full.lufs = -8.2;
    full.brightness = 1e15;
    full.onset_rate = 3.0;
    full.cutoff_hz = 19500.0;
    full.first_downbeat = 0.0;
    full.flag = "bad rip";
    full.rating = 255;
    full.styles = {"Electronic---Techno", "Rock---Punk"};
    full.bright = 0.5;
    full.arousal = -0.0;
    lumbra_library::Crate crate{3,
                                "Peak",
                                "/m/sets/Peak",
                                2,
                                true,
                                {{5, "Opening", {1, -7}}, {6, "", {}}},
                                {9},
                                {{1, 16.0}, {9, std::nullopt}}};
    lumbra_library::Crate bare_crate{4, "Empty", std::nullopt, std::nullopt, false, {}, {}, {}};
    lumbra_library::SavedSet set{8, " Friday ", std::nullopt, 1700000000, {{1, 8.5}}};
    lumbra_library::SavedSet other{9, "Sat", 3, -1, {}};
    const LibraryState cases[] = {
        {},
        {"/m", {bare}, {}, {}, {}},
        {"/m/\xC3\xA9",
         {bare, full, bare},
         {crate, bare_crate},
         {{2, "Gigs"}, {3, "\""}},
         {set, other}},
    };
    for (const auto& state : cases) {
        std::string text = "prefix:";
        append_json(text, state);
        EXPECT_EQ(text, "prefix:" + json_text(to_json(state)));
    }
}

class LibraryStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = make_app_state(dir.path() / "library.db");
        ASSERT_TRUE(made) << made.error().full();
        state = *made;
    }
    TempDir dir;
    std::shared_ptr<AppState> state;
};

TEST_F(LibraryStateTest, EmptyCatalogue) {
    Dispatcher dispatcher(AppHandle(state, nullptr));
    EXPECT_EQ(call(dispatcher, R"({"cmd":"library_state","args":{"ignored":1}})"),
              R"(ok {"root":null,"tracks":[],"crates":[],"folders":[],"savedSets":[]})");
}

TEST_F(LibraryStateTest, EveryPartOfTheCatalogue) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "library.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, "
                           "artist, added_at) VALUES (11, '/m/x.mp3', 5, 1, 'f', 'X', 'Y', 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    {
        auto library = state->library.lock();
        ASSERT_TRUE(library);
        auto& catalogue = **library;
        ASSERT_TRUE(catalogue.set_root("/m"));
        auto folder = catalogue.create_folder("Gigs");
        auto crate = catalogue.create_crate("Peak");
        ASSERT_TRUE(folder && crate);
        ASSERT_TRUE(catalogue.move_crate(*crate, *folder));
        ASSERT_TRUE(catalogue.set_timeline(*crate, {{11, 16.0}}));
        ASSERT_TRUE(catalogue.save_set("Fri", *crate, {{11, std::nullopt}}));
    }
    Dispatcher dispatcher(AppHandle(state, nullptr));
    auto answer = call(dispatcher, R"({"cmd":"library_state","args":{}})");
    ASSERT_TRUE(answer.starts_with("ok ")) << answer;
    auto value = Json::parse(answer.substr(3));
    EXPECT_EQ(value["root"], "/m");
    ASSERT_EQ(value["tracks"].size(), 1u);
    EXPECT_EQ(value["tracks"][0]["id"], 11);
    EXPECT_EQ(value["crates"].dump(),
              R"([{"id":1,"name":"Peak","sourcePath":null,"folderId":1,"archived":false,)"
              R"("sections":[],"loose":[11],"timeline":[{"trackId":11,"mixBars":16.0}]}])");
    EXPECT_EQ(value["folders"].dump(), R"([{"id":1,"name":"Gigs"}])");
    ASSERT_EQ(value["savedSets"].size(), 1u);
    EXPECT_EQ(value["savedSets"][0]["crateId"], 1);
    EXPECT_EQ(value["savedSets"][0]["clips"].dump(), R"([{"trackId":11,"mixBars":null}])");
}

// The answer is kept between calls, and read afresh after a change made through the shell's own
// connection or committed by another.
TEST_F(LibraryStateTest, AnswerIsReadAgainAfterAnyChange) {
    Dispatcher dispatcher(AppHandle(state, nullptr));
    const std::string ask = R"({"cmd":"library_state","args":{}})";
    auto other_connection = [&](const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir.path() / "library.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    struct Case {
        const char* change;
        std::function<void()> make;
        const char* seen;  // in the answer after it
    };
    const Case cases[] = {
        {"a track added by another connection",
         [&] {
             other_connection(
                 "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, artist, added_at) "
                 "VALUES (11, '/m/x.mp3', 5, 1, 'f', 'Xyz', 'Y', 1)");
         },
         R"("title":"Xyz")"},
        {"a rating set through the dispatcher",
         [&] {
             EXPECT_EQ(call(dispatcher, R"({"cmd":"set_rating","args":{"id":11,"rating":4}})"),
                       "ok null");
         },
         R"("rating":4)"},
        {"a title changed by another connection",
         [&] { other_connection("UPDATE tracks SET title = 'Renamed' WHERE id = 11"); },
         R"("title":"Renamed")"},
        {"a crate made through the dispatcher",
         [&] {
             EXPECT_EQ(call(dispatcher, R"({"cmd":"create_crate","args":{"name":"Peak"}})"),
                       "ok 1");
         },
         R"("name":"Peak")"},
    };
    std::string before = call(dispatcher, ask);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        EXPECT_EQ(call(dispatcher, ask), before);
        c.make();
        const std::string after = call(dispatcher, ask);
        EXPECT_NE(after.find(c.seen), std::string::npos) << after;
        EXPECT_EQ(call(dispatcher, ask), after);
        before = after;
    }
}

TEST_F(LibraryStateTest, CatalogueErrorAnswersItsMessage) {
    // A catalogue whose tables are gone answers the database's own message.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "library.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA foreign_keys = OFF; DROP TABLE saved_sets", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    Dispatcher dispatcher(AppHandle(state, nullptr));
    auto answer = call(dispatcher, R"({"cmd":"library_state","args":{}})");
    EXPECT_TRUE(answer.starts_with("error ")) << answer;
    EXPECT_NE(answer.find("saved_sets"), std::string::npos) << answer;
}

}  // namespace
}  // namespace lumbra_app_lib
