/*
 * Checks the JSON text of library records and the answers of the library_state command, mostly by
 * comparing whole strings, so key order, number form and escaping all count. The first tests build
 * records by hand and need no database. The fixture tests make a catalogue in a temporary
 * directory, change it through the dispatcher or through a second SQLite connection to the same
 * file, and ask again. Two independent routes to the text, to_json with json_text and append_json,
 * are held equal to each other and to the command's answer. HeldPage plays a client that keeps a
 * library and applies the partial answers to it.
 */
#include "lumbra_app_lib/records.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_library/versions.hpp"

namespace lumbra_app_lib {
namespace {

using testing::call;
using testing::TempDir;

// A float has to be printed as a float: 12.3f widened to double would print as 12.300000190734863,
// not 12.3. JSON has no NaN or infinity, so these become null, as does an empty optional.
TEST(Records, NumbersAreShortestAndNonFiniteIsNull) {
    struct Case {
        Json value;
        const char* text;
    };
    // The values reach number() as float, double and optional double, so each of these argument
    // types is tried, with the non-finite values spread over them.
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

// Comparing dumped text instead of parsed values pins the order of the keys and shows that an
// unset field is still written, as null, false, an empty string or an empty list.
TEST(Records, TrackInfoWritesEveryKeyInOrder) {
    lumbra_library::TrackInfo bare;
    bare.id = 4;
    bare.path = "/m/a \"b\".mp3";
    bare.size = 9000000;
    bare.title = "a";
    bare.genre = std::nullopt;  // no genre: null, never ""
    // A NaN held in a set optional must come out as the same null that an unset one gives.
    bare.lufs = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(to_json(bare).dump(),
              R"({"id":4,"path":"/m/a \"b\".mp3","size":9000000,"title":"a","artist":"",)"
              R"("genre":null,"comment":null,"tagBpm":null,"tagKey":null,"notes":null,"tags":[],)"
              R"("missing":false,"analyzed":false,"duration":null,"bpm":null,)"
              R"("bpmConfidence":null,"key":null,"keyConfidence":null,"lufs":null,)"
              R"("brightness":null,"onsetRate":null,"cutoffHz":null,"firstDownbeat":null,)"
              R"("flag":null,"played":false,"cleared":false,"rating":null,"styles":[],)"
              R"("bright":null,"arousal":null})");

    // The values are matched to fields by position alone. A field added or moved in the middle of
    // TrackInfo shifts those after it, and neighbours of the same type would swap without a
    // compile error, so the values differ where the types allow and the text below shows which
    // went where.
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
    // Whole doubles keep their fraction, as in 124.0 and 5.0, while integers such as the rating 5
    // have none.
    EXPECT_EQ(to_json(full).dump(),
              R"({"id":7,"path":"/m/t.flac","size":12,"title":"T","artist":"A",)"
              R"("genre":"Techno","comment":"c","tagBpm":124.0,"tagKey":"8A","notes":"n",)"
              R"("tags":["acid","deep"],"missing":true,"analyzed":true,"duration":360.5,)"
              R"("bpm":123.99,"bpmConfidence":0.9,"key":"9B","keyConfidence":0.8,"lufs":-8.2,)"
              R"("brightness":2400.0,"onsetRate":3.1,"cutoffHz":19500.0,"firstDownbeat":0.25,)"
              R"("flag":"bad rip","played":true,"cleared":true,"rating":5,)"
              R"("styles":["Electronic---Techno"],"bright":0.5,"arousal":5.0})");
}

// Covers the nested records: sections hold their own track ids, loose tracks stand beside them,
// and a timeline entry without a mix length is written with a null mixBars instead of losing the
// key.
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
    // The spaces around the name must survive, so writing a set may not trim it.
    lumbra_library::SavedSet set{8, " Friday ", std::nullopt, 1700000000, {{1, 8.5}}};
    EXPECT_EQ(to_json(set).dump(),
              R"({"id":8,"name":" Friday ","crateId":null,"createdAt":1700000000,)"
              R"("clips":[{"trackId":1,"mixBars":8.5}]})");
}

// Holds the direct writer, append_json, to the text made by building a Json value first. Any
// difference in escaping, number form, key order or separators between the two fails here, so a
// change to one needs the same change in the other.
TEST(Records, LibraryStateTextIsItsValuesText) {
    lumbra_library::TrackInfo bare;
    bare.id = 1;
    // The path mixes two-byte UTF-8, a control byte, a quote and a backslash; the title below adds
    // a byte that is never valid UTF-8. Both writers must treat each of them alike.
    bare.path = "/m/\xC3\xA9t\xC3\xA9 \x01\"\\.mp3";
    bare.title = "bad \xFF byte\ttab";
    bare.lufs = std::numeric_limits<double>::quiet_NaN();
    bare.bpm = std::numeric_limits<double>::infinity();
    // Starting from the copy keeps the awkward path and title; the non-finite bpm and lufs are
    // replaced further down.
    lumbra_library::TrackInfo full = bare;
    full.id = -7;
    full.size = std::numeric_limits<std::int64_t>::max();
    full.artist = "A\nB";
    // A genre that is set but empty is a different value from no genre, and must not turn into
    // null.
    full.genre = "";
    full.comment = "c";
    full.tag_bpm = 124.0;
    full.tag_key = "8A";
    full.notes = "n";
    full.tags = {"acid", "deep"};
    full.missing = full.analyzed = full.played = full.cleared = true;
    full.duration = 360.5;
    full.bpm = 123.99;
    // The numbers from here on strain the formatting: a tiny exponent, a sum that is
    // 0.30000000000000004 and needs 17 digits, a large whole value, and zero with and without a
    // minus sign.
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
    // The states run from empty, through one track with the other lists empty, to several entries
    // in each list. The repeated bare track puts a record both before and after the full one,
    // which tries the separators at either end.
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
        // Text already in the string must stay: append_json adds to its end and neither clears nor
        // overwrites it.
        std::string text = "prefix:";
        append_json(text, state);
        EXPECT_EQ(text, "prefix:" + json_text(to_json(state)));
    }
}

// Gives each test its own catalogue file, library.db, in its own directory. Tests that open that
// file themselves rely on this name.
class LibraryStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = make_app_state(dir.path() / "library.db");
        // A failed assertion in SetUp keeps the test body from running, so the tests use state
        // without checking it.
        ASSERT_TRUE(made) << made.error().full();
        state = *made;
    }
    // Members are destroyed in reverse order, so this fixture gives up its share of the state
    // before the directory object goes. Swapping the two declarations would reverse that.
    TempDir dir;
    std::shared_ptr<AppState> state;
};

// A new catalogue answers with every key present, the root null and the lists empty, and an
// argument the command does not know is ignored.
TEST_F(LibraryStateTest, EmptyCatalogue) {
    Dispatcher dispatcher(AppHandle(state, nullptr));
    EXPECT_EQ(call(dispatcher, R"({"cmd":"library_state","args":{"ignored":1}})"),
              R"(ok {"root":null,"tracks":[],"crates":[],"folders":[],"savedSets":[]})");
}

TEST_F(LibraryStateTest, EveryPartOfTheCatalogue) {
    // The track row is written with plain SQL, which sets its id to 11 and leaves out the optional
    // columns. Outside a transaction SQLite commits each statement by itself, so the row is there
    // for the shell's connection.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "library.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, "
                           "artist, added_at) VALUES (11, '/m/x.mp3', 5, 1, 'f', 'X', 'Y', 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    {
        // The inner block ends the hold on the library before the dispatcher is called, so the
        // command never runs while this test still has it locked.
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
    // The first three characters, "ok ", are the status; the rest is the JSON.
    auto value = Json::parse(answer.substr(3));
    EXPECT_EQ(value["root"], "/m");
    ASSERT_EQ(value["tracks"].size(), 1u);
    EXPECT_EQ(value["tracks"][0]["id"], 11);
    // Track 11 was only put on the timeline, yet it is listed as loose too: setting a timeline
    // makes its tracks part of the crate.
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
    // Opens and closes a connection of its own for each change, so the change is committed before
    // the lambda returns. The assertion on opening leaves only the lambda, not the test.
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
    // The changes build on one another and must keep this order: the rating and the new title need
    // the track that the first one inserts, and the crate gets id 1 because none was made before
    // it.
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
        // Asking before the change shows that an unchanged catalogue repeats its answer exactly;
        // asking again after it shows that the new answer has settled as well.
        EXPECT_EQ(call(dispatcher, ask), before);
        c.make();
        const std::string after = call(dispatcher, ask);
        EXPECT_NE(after.find(c.seen), std::string::npos) << after;
        EXPECT_EQ(call(dispatcher, ask), after);
        before = after;
    }
}

// A generated catalogue whose texts hold NULLs, quotes, backslashes, control bytes, non-ASCII
// and invalid UTF-8, with tags, styles of equal and unequal rank, timbre of the current model
// and of another, analysis of the current version and of an old one, and added times that put
// the list out of the table's order (and, in the first case, in it): the answer written from the
// rows is the text of the records read from the same catalogue.
// The window's page as its bridge keeps the library: it tells the one it holds, and is answered
// the whole library, that one unchanged, or the tracks that changed since.
struct HeldPage {
    // Must match the library in value, because the places in a partial answer refer to that
    // library's track list.
    std::string gen;   // of the library held, "" before the first
    Json value;        // the library held
    std::size_t sent;  // the tracks the last answer carried

    // The last answer's form: "whole", "same" or "changes".
    std::string read(Dispatcher& dispatcher) {
        // With gen passed, the answer is an object that carries a gen and either "same" or a
        // "value"; without it, as in the other tests, the answer is the library itself.
        const std::string answer = call(dispatcher, R"({"cmd":"library_state","args":{}})", &gen);
        EXPECT_TRUE(answer.starts_with("ok ")) << answer;
        if (!answer.starts_with("ok ")) return answer;
        const Json form = Json::parse(answer.substr(3));
        sent = 0;
        if (form.contains("same")) {
            EXPECT_EQ(form["gen"], gen);
            return "same";
        }
        // In a partial answer this holds the rest of the library, and the track list rebuilt below
        // is put into it.
        Json next = form["value"];
        std::string kind = "whole";
        if (form.contains("base")) {
            kind = "changes";
            EXPECT_EQ(form["base"], gen);
            const Json& held = value["tracks"];
            Json tracks = Json::array();
            // "from" gives, for each place in the new list, the place in the held list to copy, or
            // a negative number for a track that is not held. With [A,B,C] held, from [0,2,-1]
            // gives [A,C,null], and changed [[2,D]] then makes it [A,C,D]. Without "from" the
            // places are unchanged.
            if (form.contains("from")) {
                for (const auto& k : form["from"]) {
                    tracks.push_back(k.get<std::int64_t>() >= 0 ? held.at(k.get<std::size_t>())
                                                                : Json());
                }
            } else {
                tracks = held;
            }
            // Runs after the reordering because the places count in the new list, not the held
            // one. An entry outside the list throws from at() and so fails the test.
            for (const auto& entry : form["changed"]) {
                tracks.at(entry.at(0).get<std::size_t>()) = entry.at(1);
            }
            sent = form["changed"].size();
            next["tracks"] = std::move(tracks);
        } else {
            sent = next["tracks"].size();
        }
        // Stored last: the check of "base" needs the old gen, and held refers into the old value
        // until the new list is complete.
        gen = form["gen"];
        value = std::move(next);
        return kind;
    }
};

// Works in two parts. First it fills the catalogue twice with 40 generated tracks and compares the
// answer with the records' text. Then it keeps the second filling, applies a list of changes to it
// and checks both the plain answer and the held page after each one.
TEST_F(LibraryStateTest, WrittenFromRowsIsTheRecordsText) {
    const char* texts[] = {"plain",
                           "",
                           "qu\"ote",
                           "back\\slash",
                           "ctl\x01\x1f\n\t\r\b\f",
                           "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
                           "bad \xFF\xC3 byte",
                           "/m/\xE6\x97\xA5\xE6\x9C\xAC"};
    constexpr int kTexts = sizeof texts / sizeof texts[0];
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "library.db").c_str(), &db), SQLITE_OK);
    // Texts are bound, not pasted into the SQL, so quotes and invalid bytes reach the table as
    // they are; an empty optional is bound as NULL. Only statements that return no rows fit, since
    // the single step must end in SQLITE_DONE.
    auto run = [&](const std::string& sql, const std::vector<std::optional<std::string>>& args) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        for (std::size_t i = 0; i < args.size(); ++i) {
            // SQLite numbers its parameters from 1, while args counts from 0.
            const int at = static_cast<int>(i) + 1;
            if (args[i]) {
                sqlite3_bind_text(stmt, at, args[i]->data(), static_cast<int>(args[i]->size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(stmt, at);
            }
        }
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
    };
    // Every third number gives NULL, and the others pick a text: 9 gives NULL, 10 gives texts[2].
    // The callers add different offsets so that one track has a mix of NULL and set columns.
    auto text_or_null = [&](int i) -> std::optional<std::string> {
        if (i % 3 == 0) return std::nullopt;
        return std::string(texts[i % kTexts]);
    };
    const std::string model = lumbra_library::EMBED_MODEL;
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order == 0 ? "added in the table's order" : "added out of it");
        // Foreign key enforcement is set per connection, so it is switched on here for the
        // schema's rules to act on the delete. The second round uses ids 1 to 40 again and needs
        // the first round's rows out of the way.
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA foreign_keys = ON; DELETE FROM tracks", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        for (int i = 1; i <= 40; ++i) {
            const std::string n = std::to_string(i);
            // Out of order: added times repeat, so that paths break the ties.
            const std::string added = order == 0 ? n : std::to_string((i * 7) % 5);
            // The remainders spread NULL and set values over the rows. Track 30 gets tag_bpm 41.1,
            // missing 0, both played_at and cleared_at, and rating 0. The path ends in the track's
            // number, which keeps paths distinct although the texts repeat.
            run("INSERT INTO tracks (id, path, size, mtime, fingerprint, title, artist, genre, "
                "comment, tag_bpm, tag_key, notes, missing, added_at, flag, played_at, "
                "cleared_at, rating) VALUES (" +
                    n + ", ?1, " + std::to_string(i * 1000003) + ", 1, 'f', ?2, ?3, ?4, ?5, " +
                    (i % 4 ? std::to_string(i * 1.37) : "NULL") + ", ?6, ?7, " +
                    std::to_string(i % 2) + ", " + added + ", ?8, " + (i % 5 ? "NULL" : "9") +
                    ", " + (i % 6 ? "NULL" : "9") + ", " +
                    (i % 7 ? std::to_string(i % 6) : "NULL") + ")",
                {std::string(texts[(i * 5) % kTexts]) + "/" + n, std::string(texts[i % kTexts]),
                 std::string(texts[(i + 3) % kTexts]), text_or_null(i + 1), text_or_null(i + 2),
                 text_or_null(i + 4), text_or_null(i + 5), text_or_null(i + 6)});
            // Tracks 4, 9, 14 and so on have no analysis at all, while 18, 27 and 36 have one of
            // version 1. The fixed values 1e-7 and 1e20 bring very small and very large numbers
            // into the text.
            if (i % 5 != 4) {
                run("INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
                    "key_confidence, key_clarity, grid_stability, first_downbeat, lufs, peaks, "
                    "analyzed_at, brightness, onset_rate, cutoff_hz) VALUES (" +
                        n + ", " + std::to_string(i % 9 ? lumbra_library::ANALYSIS_VERSION : 1) +
                        ", " + std::to_string(i * 3.1) + ", 120.5, 0.1, ?1, 1e-7, 0, 0, " +
                        (i % 3 ? "NULL" : "0.25") + ", -8.125, x'00', 1, " +
                        (i % 2 ? "1500" : "NULL") + ", 3, 1e20)",
                    {std::string(texts[(i + 1) % kTexts])});
            }
            // The added k keeps a track's tags distinct even where the same text comes up twice.
            // Track 4 and its multiples get none.
            for (int k = 0; k < i % 4; ++k) {
                run("INSERT INTO track_tags (track_id, tag) VALUES (" + n + ", ?1)",
                    {std::string(texts[(i + k * 3) % kTexts]) + std::to_string(k)});
            }
            // Ranks alternate between 0 and 1, so a track with four styles has 0, 1, 0, 1. Styles
            // of equal rank also have equal prob, which leaves their order to be settled by
            // something else, the same way on both routes.
            for (int k = 0; k < i % 5; ++k) {
                run("INSERT INTO track_styles (track_id, style, rank, prob) VALUES (" + n +
                        ", ?1, " + std::to_string((k * 3) % 2) + ", 0.5)",
                    {std::string(texts[(i + k) % kTexts]) + std::to_string(k)});
            }
            // Every third track from 1 on has no embedding. Tracks 8, 24 and 32 have one of
            // version 0, and 11 and 33 one of another model, so rows that exist but are not
            // current are covered too.
            if (i % 3 != 1) {
                run("INSERT INTO track_embeddings (track_id, model, version, vector, styles, "
                    "bright, arousal, computed_at) VALUES (" +
                        n + ", ?1, " + std::to_string(i % 8 ? lumbra_library::EMBED_VERSION : 0) +
                        ", x'00', x'00', " + (i % 2 ? "0.75" : "NULL") + ", 4.5, 1)",
                    {i % 11 ? model : std::string("other-model")});
            }
        }
        Dispatcher dispatcher(AppHandle(state, nullptr));
        const auto answer = call(dispatcher, R"({"cmd":"library_state","args":{}})");
        // Its root is left unset, which matches the answer because no music folder has been set so
        // far.
        LibraryState records;
        {
            auto library = state->library.lock();
            ASSERT_TRUE(library);
            auto& catalogue = **library;
            auto tracks = catalogue.tracks();
            auto crates = catalogue.crates();
            auto folders = catalogue.folders();
            auto sets = catalogue.saved_sets();
            ASSERT_TRUE(tracks && crates && folders && sets);
            records.tracks = std::move(*tracks);
            records.crates = std::move(*crates);
            records.folders = std::move(*folders);
            records.saved_sets = std::move(*sets);
        }
        // Makes sure that the comparisons below are not met by two empty lists.
        ASSERT_EQ(records.tracks.size(), 40u);
        EXPECT_EQ(answer, "ok " + json_text(to_json(records)));
        std::string direct;
        append_json(direct, records);
        EXPECT_EQ(answer, "ok " + direct);
    }

    // After each change, through the shell's connection or committed by another (changes of a
    // few tracks, which only those tracks are read again after, and others), the answer is the
    // text of the records read afresh, and shows the change.
    Dispatcher dispatcher(AppHandle(state, nullptr));
    const std::string ask = R"({"cmd":"library_state","args":{}})";
    auto command = [&](const std::string& call_text) {
        const auto answer = call(dispatcher, call_text);
        EXPECT_TRUE(answer.starts_with("ok")) << call_text << ": " << answer;
    };
    // Reads the catalogue directly, not through the dispatcher, so it is an independent
    // expectation for the answer. It returns a value, which rules out the ASSERT macros; a failed
    // read is recorded and gives an empty string, which then fails the comparison as well.
    auto fresh_text = [&]() -> std::string {
        LibraryState records;
        auto library = state->library.lock();
        EXPECT_TRUE(library);
        if (!library) return {};
        auto& catalogue = **library;
        auto root = catalogue.root();
        auto tracks = catalogue.tracks();
        auto crates = catalogue.crates();
        auto folders = catalogue.folders();
        auto sets = catalogue.saved_sets();
        EXPECT_TRUE(root && tracks && crates && folders && sets);
        if (!root || !tracks || !crates || !folders || !sets) return {};
        if (*root) records.root = (*root)->string();
        records.tracks = std::move(*tracks);
        records.crates = std::move(*crates);
        records.folders = std::move(*folders);
        records.saved_sets = std::move(*sets);
        return json_text(to_json(records));
    };
    // Entries are filled by position, so one that sets whole must also spell out shows and sent,
    // with -1 meaning that the number of tracks is not checked.
    struct Change {
        const char* what;
        std::function<void()> make;
        const char* seen;    // in the answer after it
        bool shows = true;   // the answer differs after it (a cue is not in it)
        int sent = -1;       // the tracks the window's page is sent after it, where it matters
        bool whole = false;  // the page is sent the whole library after it
    };
    // Order matters, as the changes pile up in one catalogue. SQLite reports no error when an
    // UPDATE or DELETE matches no row, so each id must be one that was generated with the row it
    // touches: 26 has an analysis because 26 % 5 is 1, and 29 an embedding because 29 % 3 is 2.
    const Change changes[] = {
        {"a rating", [&] { command(R"({"cmd":"set_rating","args":{"id":5,"rating":3}})"); },
         R"("id":5,)", true, 1},
        {"a tag", [&] { command(R"({"cmd":"set_tag","args":{"id":6,"tag":"Fresh","on":true}})"); },
         R"("fresh")"},
        {"a flag", [&] { command(R"({"cmd":"set_flag","args":{"id":7,"reason":"skips"}})"); },
         R"("flag":"skips")"},
        {"notes", [&] { command(R"({"cmd":"set_notes","args":{"id":8,"notes":"n \"q\""}})"); },
         R"("notes":"n \"q\"")"},
        {"cleared tracks",
         [&] { command(R"({"cmd":"set_cleared","args":{"ids":[9,10],"cleared":true}})"); },
         R"("cleared":true)"},
        {"played", [&] { command(R"({"cmd":"mark_played","args":{"id":11}})"); },
         R"("played":true)"},
        {"a cue", [&] { command(R"({"cmd":"set_cue","args":{"id":12,"slot":1,"position":2.5}})"); },
         R"("id":12,)", false, 0},
        {"two edits in a row",
         [&] {
             // Two commands run between two reads of the page, so the next partial answer has to
             // cover both tracks, not just the last one.
             command(R"({"cmd":"set_rating","args":{"id":13,"rating":5}})");
             command(R"({"cmd":"set_flag","args":{"id":14,"reason":"twice"}})");
         },
         R"("flag":"twice")", true, 2},
        {"a crate", [&] { command(R"({"cmd":"create_crate","args":{"name":"Peak"}})"); },
         R"("name":"Peak")", true, 0},
        {"a rating after the crate",
         [&] { command(R"({"cmd":"set_rating","args":{"id":15,"rating":1}})"); }, R"("id":15,)"},
        {"a title by another connection",
         [&] { run("UPDATE tracks SET title = 'Renamed' WHERE id = 16", {}); },
         R"("title":"Renamed")"},
        {"an analysis by another connection",
         [&] { run("UPDATE analysis SET bpm = 99.25 WHERE track_id = 17", {}); }, R"("bpm":99.25)"},
        {"a tag by another connection",
         [&] { run("INSERT INTO track_tags (track_id, tag) VALUES (18, 'elsewhere')", {}); },
         R"("elsewhere")"},
        {"a style by another connection",
         [&] {
             // Rank -1 comes before the generated ranks 0 and 1, so the new style must lead the
             // list.
             run("INSERT INTO track_styles (track_id, style, rank, prob) VALUES (19, 'Jazz', -1, "
                 "1)",
                 {});
         },
         R"("styles":["Jazz")"},
        {"timbre by another connection",
         [&] { run("UPDATE track_embeddings SET bright = 0.125 WHERE track_id = 20", {}); },
         R"("bright":0.125)"},
        {"two analyses in one write by another connection",
         [&] { run("UPDATE analysis SET key = '3B' WHERE track_id IN (21, 22)", {}); },
         R"("key":"3B")"},
        {"values the list does not show, by another connection",
         [&] {
             // These columns are not part of the answer, so its text stays the same. The page is
             // still told of changes, but with no tracks in them.
             run("UPDATE tracks SET mtime = 7, fingerprint = 'g' WHERE id = 23", {});
             run("UPDATE analysis SET peaks = x'0102' WHERE track_id = 23", {});
         },
         R"("id":23,)", false, 0},
        {"an analysis removed by another connection",
         [&] { run("DELETE FROM analysis WHERE track_id = 26", {}); }, R"("id":26,)"},
        {"an embedding of another version by another connection",
         [&] { run("UPDATE track_embeddings SET version = 0 WHERE track_id = 29", {}); },
         R"("id":29,)"},
        {"a style removed by another connection",
         [&] { run("DELETE FROM track_styles WHERE track_id = 31", {}); }, R"("id":31,)"},
        {"the music folder set by another connection",
         [&] {
             // The root lies outside the track list, so no track is sent.
             run("INSERT OR REPLACE INTO settings (key, value) VALUES ('root', '/elsewhere')", {});
         },
         R"("root":"/elsewhere")", true, 0},
        {"a track moved in the list by another connection",
         [&] { run("UPDATE tracks SET added_at = 0 WHERE id = 27", {}); }, R"("id":27,)", true, 0},
        {"a path changed by another connection",
         [&] { run("UPDATE tracks SET path = '/m/moved' WHERE id = 28", {}); },
         R"("path":"/m/moved")"},
        {"every track by another connection",
         [&] { run("UPDATE tracks SET genre = 'Everything'", {}); }, R"("genre":"Everything")",
         true, -1, true},
        {"a track added by another connection",
         [&] {
             // An added time of 2 is shared with tracks 1, 6, 11 and so on, so the new track lands
             // inside the list and shifts those after it. Only the new one may be sent; the rest
             // are taken from the held list by place.
             run("INSERT INTO tracks (id, path, size, mtime, fingerprint, title, artist, "
                 "added_at) VALUES (41, '/m/new.mp3', 1, 1, 'f', 'Newest', '', 2)",
                 {});
         },
         R"("title":"Newest")", true, 1},
        {"a rating after another connection's change",
         [&] { command(R"({"cmd":"set_rating","args":{"id":41,"rating":2}})"); }, R"("id":41,)"},
        {"a track removed by another connection",
         [&] { run("DELETE FROM tracks WHERE id = 2", {}); }, R"("id":3,)", true, 0},
    };
    // The window's page, told what changed since the library it holds, holds the same library.
    HeldPage page;
    // With an empty gen nothing is held, so the first answer must be whole; the second read finds
    // nothing new.
    EXPECT_EQ(page.read(dispatcher), "whole");
    EXPECT_EQ(page.read(dispatcher), "same");
    std::string before = call(dispatcher, ask);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        // The page asks first after a change, before the plain request below, so it is this
        // request that has to notice the change. A change that leaves the text alone still counts
        // as "changes" here.
        EXPECT_EQ(page.read(dispatcher), change.whole ? "whole" : "changes");
        if (change.sent >= 0) {
            EXPECT_EQ(page.sent, static_cast<std::size_t>(change.sent));
        }
        const std::string after = call(dispatcher, ask);
        if (change.shows) {
            EXPECT_NE(after, before);
        }
        // Comparing with a fresh read catches a track that should have been read again but was
        // not, which looking for the changed text alone would miss.
        EXPECT_EQ(after, "ok " + fresh_text());
        // Shows that the parts put together by HeldPage give the full library, including order and
        // removed tracks. Since each step starts from the last result, an error would carry on
        // into later changes.
        EXPECT_EQ(page.value, Json::parse(fresh_text()));
        EXPECT_NE(after.find(change.seen), std::string::npos);
        EXPECT_EQ(call(dispatcher, ask), after);
        EXPECT_EQ(page.read(dispatcher), "same");
        before = after;
    }
    // A page that holds a library no longer kept is sent the whole.
    page.gen = "1";
    EXPECT_EQ(page.read(dispatcher), "whole");
    EXPECT_EQ(page.value, Json::parse(fresh_text()));
    sqlite3_close(db);
}

// One table that cannot be read fails the whole command: the answer is an error, not a library
// with an empty list of sets.
TEST_F(LibraryStateTest, CatalogueErrorAnswersItsMessage) {
    // A catalogue whose tables are gone answers the database's own message.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "library.db").c_str(), &db), SQLITE_OK);
    // The table goes after SetUp has already opened the catalogue. With foreign keys on, SQLite
    // would first delete the table's rows under those rules; off, it simply drops it.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA foreign_keys = OFF; DROP TABLE saved_sets", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    Dispatcher dispatcher(AppHandle(state, nullptr));
    auto answer = call(dispatcher, R"({"cmd":"library_state","args":{}})");
    EXPECT_TRUE(answer.starts_with("error ")) << answer;
    // The message has to name the missing table, which shows that the database's own text is
    // passed on and not replaced by a general one.
    EXPECT_NE(answer.find("saved_sets"), std::string::npos) << answer;
}

}  // namespace
}  // namespace lumbra_app_lib
