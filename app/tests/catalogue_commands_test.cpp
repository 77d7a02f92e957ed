// The catalogue commands through the dispatcher: JSON in, answer text out, and library_state read
// again to show what each call changed.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_app_lib/command_table.hpp"

namespace lumbra_app_lib {
namespace {

using testing::call;
using testing::RawDb;
using testing::TempDir;

// Gives each test a new catalogue with tracks 1 to 3 and a dispatcher over it. As the database is
// new every time, the first crate, folder or saved set a test creates gets id 1, and the tests
// write those ids out literally.
class CatalogueCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = make_app_state(dir.path() / "library.db");
        ASSERT_TRUE(made) << made.error().full();
        state = *made;
        {
            // The rows go in after make_app_state, because the tables have to exist first. The
            // inner scope ends this second connection's use before the dispatcher is built.
            RawDb db(dir.path() / "library.db");
            for (int id = 1; id <= 3; ++id) {
                const std::string n = std::to_string(id);
                // No audio file is written at these paths; the tests work on the rows alone.
                testing::insert_track(db, {.id = id, .path = "/m/" + n + ".wav", .title = "T" + n});
            }
            // Track 2 is analysed, with its overview.
            db.exec(
                "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
                "key_confidence, key_clarity, grid_stability, peaks, analyzed_at, envelope) VALUES "
                "(2, 1, 60, 120, 1, '8A', 1, 1, 1, x'00107fff', 1, x'0102')");
        }
        // Built last because it needs the finished state, which is why the member is an optional.
        // With a null sink, events from the commands go nowhere, so only answers and stored state
        // are checked.
        dispatcher.emplace(AppHandle(state, nullptr));
    }

    // The value at `pointer` in a fresh library_state answer, as JSON text.
    std::string seen(const std::string& pointer) {
        // Asks again on every call instead of keeping an answer, so the value returned reflects
        // the edit that has just run.
        const auto answer = call(*dispatcher, R"({"cmd":"library_state","args":{}})");
        // An error answer is returned as it stands, so the failed comparison in the test prints
        // the reason instead of a parse exception.
        if (!answer.starts_with("ok ")) return answer;
        const auto value = Json::parse(answer.substr(3));
        const Json::json_pointer at(pointer);
        // `at` throws on a path that is not there, so `contains` is asked first. The placeholder
        // text lets a step assert absence: SavedSets expects "(nothing at /savedSets/1)" after a
        // refused save.
        return value.contains(at) ? value.at(at).dump() : "(nothing at " + pointer + ")";
    }

    // One call and what must hold after it. `answer` is compared whole, while `value` is the JSON
    // text found at `pointer`, so a string value keeps its quotes: "\"dub\"" rather than "dub".
    struct Step {
        const char* message;
        const char* answer;
        const char* pointer;  // in library_state; nullptr when only the answer is checked
        const char* value;
    };

    // Steps run in order against one catalogue, and later ones build on what earlier ones left.
    // Inserting, removing or reordering a step can therefore change the values expected further
    // down. A failed expectation does not stop the run, so one broken step may bring down those
    // after it.
    void run(const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            EXPECT_EQ(call(*dispatcher, step.message), step.answer) << step.message;
            // `value` is null together with `pointer`, and comparing a std::string with a null
            // char pointer is undefined, so the whole comparison is skipped.
            if (step.pointer) {
                EXPECT_EQ(seen(step.pointer), step.value) << step.message;
            }
        }
    }

    // Declared first so that it is destroyed last: the dispatcher and the state go before the
    // directory that holds their database.
    TempDir dir;
    std::shared_ptr<AppState> state;
    std::optional<Dispatcher> dispatcher;
};

TEST_F(CatalogueCommandsTest, TrackEdits) {
    // Pins the order the steps rely on: JSON pointers count from 0, so track id n sits at
    // /tracks/n-1, and /tracks/2 is track 3. ASSERT stops here if that fails, since every later
    // pointer would name the wrong track.
    ASSERT_EQ(seen("/tracks/2/id"), "3");
    // The rating goes back to 5 before the two refused calls, so a refusal that cleared or
    // overwrote it would show. 256 is one past the largest u8. The tag "Dub" is stored as "dub",
    // and a blank tag trims to nothing, which leaves the error text ending in a space. In the last
    // step the list holds one good id and one string: the whole call is refused while parsing, so
    // track 1 stays cleared although the call asked for false.
    run({
        // rating: null and absent both clear; a float id is refused and changes nothing
        {R"({"cmd":"set_rating","args":{"id":3,"rating":4}})", "ok null", "/tracks/2/rating", "4"},
        {R"({"cmd":"set_rating","args":{"id":3,"rating":null}})", "ok null", "/tracks/2/rating",
         "null"},
        {R"({"cmd":"set_rating","args":{"id":3,"rating":5}})", "ok null", "/tracks/2/rating", "5"},
        {R"({"cmd":"set_rating","args":{"id":3}})", "ok null", "/tracks/2/rating", "null"},
        {R"({"cmd":"set_rating","args":{"id":3,"rating":5}})", "ok null", "/tracks/2/rating", "5"},
        {R"({"cmd":"set_rating","args":{"id":3.0,"rating":2}})",
         "error invalid args `id` for command `set_rating`: invalid type: floating point `3.0`, "
         "expected i64",
         "/tracks/2/rating", "5"},
        {R"({"cmd":"set_rating","args":{"id":3,"rating":256}})",
         "error invalid args `rating` for command `set_rating`: invalid value: integer `256`, "
         "expected u8",
         "/tracks/2/rating", "5"},
        // notes: the catalogue trims them
        {R"({"cmd":"set_notes","args":{"id":1,"notes":"  warm-up  "}})", "ok null",
         "/tracks/0/notes", R"("warm-up")"},
        {R"({"cmd":"set_notes","args":{"id":1}})",
         "error invalid args `notes` for command `set_notes`: command set_notes missing required "
         "key notes",
         "/tracks/0/notes", R"("warm-up")"},
        // tag
        {R"({"cmd":"set_tag","args":{"id":1,"tag":"Dub","on":true}})", "ok null", "/tracks/0/tags",
         R"(["dub"])"},
        {R"({"cmd":"set_tag","args":{"id":1,"tag":"  ","on":true}})", "error bad tag ",
         "/tracks/0/tags", R"(["dub"])"},
        {R"({"cmd":"set_tag","args":{"id":1,"tag":"dub","on":false}})", "ok null", "/tracks/0/tags",
         "[]"},
        // flag: a reason sets it, null clears it
        {R"({"cmd":"set_flag","args":{"id":2,"reason":"clipping"}})", "ok null", "/tracks/1/flag",
         R"("clipping")"},
        {R"({"cmd":"set_flag","args":{"id":2,"reason":null}})", "ok null", "/tracks/1/flag",
         "null"},
        // played
        {R"({"cmd":"mark_played","args":{"id":2}})", "ok null", "/tracks/1/played", "true"},
        // cleared
        {R"({"cmd":"set_cleared","args":{"ids":[1,2],"cleared":true}})", "ok null",
         "/tracks/1/cleared", "true"},
        {R"({"cmd":"set_cleared","args":{"ids":[2],"cleared":false}})", "ok null",
         "/tracks/1/cleared", "false"},
        {R"({"cmd":"set_cleared","args":{"ids":[1,"2"],"cleared":false}})",
         "error invalid args `ids` for command `set_cleared`: invalid type: string \"2\", "
         "expected i64",
         "/tracks/0/cleared", "true"},
    });
}

// An edit naming an id that has no row is an error that names it, and writes nothing; before,
// the statement matched no row and the page was told it had worked.
TEST_F(CatalogueCommandsTest, EditsOfIdsWithoutARowAreRefusedByName) {
    // Crate 1, folder 1 and saved set 1 really exist, as does track 1. Each case below can then
    // pair a real id with a missing one, and the error has to name the missing one.
    ASSERT_EQ(call(*dispatcher, R"({"cmd":"create_crate","args":{"name":"Kept"}})"), "ok 1");
    ASSERT_EQ(call(*dispatcher, R"({"cmd":"create_folder","args":{"name":"Gigs"}})"), "ok 1");
    ASSERT_EQ(call(*dispatcher, R"({"cmd":"save_set","args":{"name":"S","clips":[[1,null]]}})"),
              "ok 1");
    // The complete answer text is the reference, so a change anywhere in the library counts, not
    // just in the field a case is aimed at.
    const auto before = call(*dispatcher, R"({"cmd":"library_state","args":{}})");
    struct Case {
        const char* message;
        const char* answer;
    };
    // Where a call takes several ids, the valid one comes first: [1,99] for set_cleared, and
    // [[1,null],[99,null]] for set_timeline. A command that wrote row by row and stopped at the
    // missing id would leave track 1 changed, and the comparison with `before` would catch it.
    // Removals are covered too: switching a tag off, clearing a cue or ending a membership on a
    // missing row is an error, not a silent success. Section 7 is looked up within its crate, so
    // the message names both.
    const Case cases[] = {
        {R"({"cmd":"set_rating","args":{"id":99,"rating":3}})", "error no track 99"},
        {R"({"cmd":"set_notes","args":{"id":99,"notes":"x"}})", "error no track 99"},
        {R"({"cmd":"set_tag","args":{"id":99,"tag":"x","on":true}})", "error no track 99"},
        {R"({"cmd":"set_tag","args":{"id":99,"tag":"x","on":false}})", "error no track 99"},
        {R"({"cmd":"set_flag","args":{"id":99,"reason":"x"}})", "error no track 99"},
        {R"({"cmd":"mark_played","args":{"id":99}})", "error no track 99"},
        {R"({"cmd":"set_cleared","args":{"ids":[1,99],"cleared":true}})", "error no track 99"},
        {R"({"cmd":"set_cue","args":{"id":99,"slot":1,"position":2}})", "error no track 99"},
        {R"({"cmd":"set_cue","args":{"id":99,"slot":1}})", "error no track 99"},
        {R"({"cmd":"rename_crate","args":{"id":12345,"name":"x"}})", "error no crate 12345"},
        {R"({"cmd":"delete_crate","args":{"id":12345}})", "error no crate 12345"},
        {R"({"cmd":"move_crate","args":{"id":12345}})", "error no crate 12345"},
        {R"({"cmd":"move_crate","args":{"id":1,"folderId":999}})", "error no folder 999"},
        {R"({"cmd":"set_crate_archived","args":{"id":12345,"archived":true}})",
         "error no crate 12345"},
        {R"({"cmd":"set_membership","args":{"trackId":99,"crateId":1,"member":true}})",
         "error no track 99"},
        {R"({"cmd":"set_membership","args":{"trackId":1,"crateId":999,"member":true}})",
         "error no crate 999"},
        {R"({"cmd":"set_membership","args":{"trackId":1,"crateId":999,"member":false}})",
         "error no crate 999"},
        {R"({"cmd":"set_membership","args":{"trackId":1,"crateId":1,"sectionId":7,)"
         R"("member":true}})",
         "error no section 7 in crate 1"},
        {R"({"cmd":"set_timeline","args":{"crateId":999,"clips":[]}})", "error no crate 999"},
        {R"({"cmd":"set_timeline","args":{"crateId":1,"clips":[[1,null],[99,null]]}})",
         "error no track 99"},
        {R"({"cmd":"rename_folder","args":{"id":999,"name":"x"}})", "error no folder 999"},
        {R"({"cmd":"delete_folder","args":{"id":999}})", "error no folder 999"},
        {R"({"cmd":"save_set","args":{"name":"x","crateId":999,"clips":[[1,null]]}})",
         "error no crate 999"},
        {R"({"cmd":"save_set","args":{"name":"x","clips":[[99,null]]}})", "error no track 99"},
        {R"({"cmd":"rename_saved_set","args":{"id":999,"name":"x"}})", "error no saved set 999"},
        {R"({"cmd":"delete_saved_set","args":{"id":999}})", "error no saved set 999"},
        {R"({"cmd":"set_saved_set_clips","args":{"id":999,"clips":[[1,null]]}})",
         "error no saved set 999"},
        {R"({"cmd":"set_saved_set_clips","args":{"id":1,"clips":[[99,null]]}})",
         "error no track 99"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(*dispatcher, c.message), c.answer) << c.message;
        // `before` is taken once and never renewed, so a case that did write something also fails
        // the cases after it; the first failure is the one to look at.
        EXPECT_EQ(call(*dispatcher, R"({"cmd":"library_state","args":{}})"), before) << c.message;
    }
}

// Cue positions do not go through library_state here, so the steps leave the pointer null and read
// them back with track_detail.
TEST_F(CatalogueCommandsTest, CuesAndTrackDetail) {
    // Slots count from 1 and the cues array from 0: slot 2 at 12.5 shows up at index 1, slot 4 at
    // index 3. A position sent as 3 comes back as 3.0, because it is held as a floating value.
    // Leaving `position` out clears the slot and keeps the others, so slot 2 survives the clearing
    // of slot 4. Track 2 gets its overview from the fixture's blobs, one number per byte:
    // x'00107fff' reads as 0, 16, 127, 255 and x'0102' as 1, 2.
    run({
        // 256 is no u8: refused before the body; 0 and 5 reach the catalogue, which refuses them
        {R"({"cmd":"set_cue","args":{"id":1,"slot":256,"position":1.5}})",
         "error invalid args `slot` for command `set_cue`: invalid value: integer `256`, expected "
         "u8",
         nullptr, nullptr},
        {R"({"cmd":"set_cue","args":{"id":1,"slot":0,"position":1.5}})",
         "error cue slot must be 1–4", nullptr, nullptr},
        {R"({"cmd":"set_cue","args":{"id":1,"slot":5,"position":1.5}})",
         "error cue slot must be 1–4", nullptr, nullptr},
        {R"({"cmd":"set_cue","args":{"id":1,"slot":2,"position":12.5}})", "ok null", nullptr,
         nullptr},
        {R"({"cmd":"set_cue","args":{"id":1,"slot":4,"position":3}})", "ok null", nullptr, nullptr},
        // an unanalysed track: no overview, and exactly four cue entries
        {R"({"cmd":"track_detail","args":{"id":1}})",
         R"(ok {"peaks":[],"envelope":null,"cues":[null,12.5,null,3.0]})", nullptr, nullptr},
        {R"({"cmd":"set_cue","args":{"id":1,"slot":4}})", "ok null", nullptr, nullptr},
        {R"({"cmd":"track_detail","args":{"id":1}})",
         R"(ok {"peaks":[],"envelope":null,"cues":[null,12.5,null,null]})", nullptr, nullptr},
        // an analysed one
        {R"({"cmd":"track_detail","args":{"id":2}})",
         R"(ok {"peaks":[0,16,127,255],"envelope":[1,2],"cues":[null,null,null,null]})", nullptr,
         nullptr},
        {R"({"cmd":"track_detail","args":{"id":"2"}})",
         "error invalid args `id` for command `track_detail`: invalid type: string \"2\", "
         "expected i64",
         nullptr, nullptr},
    });
}

// One crate and one folder, both with id 1, are carried through their whole life, from creation to
// deletion.
TEST_F(CatalogueCommandsTest, CratesFoldersAndMembership) {
    // Renaming folder 1 with a number comes after its deletion and still reports the argument:
    // types are checked before any row is looked up. Membership edits touch a single track, so
    // `loose` goes [2], [2,3], [3]. set_timeline replaces the whole list, which is why track 3
    // alone becomes 1 and 3, then 2 and 1. The one-element clip [2] is refused, as the pair form
    // needs both entries, and the previous timeline stays in place.
    run({
        // crates: the catalogue trims the name
        {R"({"cmd":"create_crate","args":{"name":"  Peak  "}})", "ok 1", "/crates/0/name",
         R"("Peak")"},
        {R"({"cmd":"rename_crate","args":{"id":1,"name":"Peak time"}})", "ok null",
         "/crates/0/name", R"("Peak time")"},
        {R"({"cmd":"set_crate_archived","args":{"id":1,"archived":true}})", "ok null",
         "/crates/0/archived", "true"},
        // folders, and a crate moved into one and back out
        {R"({"cmd":"create_folder","args":{"name":" Gigs "}})", "ok 1", "/folders",
         R"([{"id":1,"name":"Gigs"}])"},
        {R"({"cmd":"rename_folder","args":{"id":1,"name":"Clubs"}})", "ok null", "/folders",
         R"([{"id":1,"name":"Clubs"}])"},
        {R"({"cmd":"move_crate","args":{"id":1,"folderId":1}})", "ok null", "/crates/0/folderId",
         "1"},
        {R"({"cmd":"move_crate","args":{"id":1}})", "ok null", "/crates/0/folderId", "null"},
        {R"({"cmd":"move_crate","args":{"id":1,"folderId":1}})", "ok null", "/crates/0/folderId",
         "1"},
        // deleting the folder leaves its crate at the top level
        {R"({"cmd":"delete_folder","args":{"id":1}})", "ok null", "/crates/0/folderId", "null"},
        {R"({"cmd":"rename_folder","args":{"id":1,"name":5}})",
         "error invalid args `name` for command `rename_folder`: invalid type: integer `5`, "
         "expected a string",
         "/folders", "[]"},
        // membership, keyed in camel case
        {R"({"cmd":"set_membership","args":{"trackId":2,"crateId":1,"member":true}})", "ok null",
         "/crates/0/loose", "[2]"},
        {R"({"cmd":"set_membership","args":{"trackId":3,"crateId":1,"sectionId":null,)"
         R"("member":true}})",
         "ok null", "/crates/0/loose", "[2,3]"},
        {R"({"cmd":"set_membership","args":{"trackId":2,"crateId":1,"member":false}})", "ok null",
         "/crates/0/loose", "[3]"},
        // timeline: clips as objects, as pairs, and mixed; a clip without mixBars has none
        {R"({"cmd":"set_timeline","args":{"crateId":1,"clips":[{"trackId":3,"mixBars":16}]}})",
         "ok null", "/crates/0/timeline", R"([{"trackId":3,"mixBars":16.0}])"},
        {R"({"cmd":"set_timeline","args":{"crateId":1,"clips":[[1,8],[3,null]]}})", "ok null",
         "/crates/0/timeline", R"([{"trackId":1,"mixBars":8.0},{"trackId":3,"mixBars":null}])"},
        {R"({"cmd":"set_timeline","args":{"crateId":1,"clips":[{"trackId":2},[1,4.5]]}})",
         "ok null", "/crates/0/timeline",
         R"([{"trackId":2,"mixBars":null},{"trackId":1,"mixBars":4.5}])"},
        {R"({"cmd":"set_timeline","args":{"crateId":1,"clips":[[2]]}})",
         "error invalid args `clips` for command `set_timeline`: invalid length 1, expected "
         "struct TimelineClip with 2 elements",
         "/crates/0/timeline", R"([{"trackId":2,"mixBars":null},{"trackId":1,"mixBars":4.5}])"},
        {R"({"cmd":"delete_crate","args":{"id":1}})", "ok null", "/crates", "[]"},
    });
}

// Saved sets accept the same two clip forms as a crate's timeline, and the first step mixes them
// in one call.
TEST_F(CatalogueCommandsTest, SavedSets) {
    // The empty set is refused and must not leave a row behind, so index 1 is expected to be
    // missing while "  Friday  " stays at index 0. Setting clips replaces both earlier ones with
    // the single new clip, and the whole number 2 is written back as 2.0.
    run({
        // the name is kept as given, surrounding spaces and all
        {R"({"cmd":"save_set","args":{"name":"  Friday  ","clips":[[1,16],{"trackId":2}]}})",
         "ok 1", "/savedSets/0/name", R"("  Friday  ")"},
        {R"({"cmd":"save_set","args":{"name":"Empty","crateId":null,"clips":[]}})",
         "error nothing on the timeline", "/savedSets/1", "(nothing at /savedSets/1)"},
        {R"({"cmd":"rename_saved_set","args":{"id":1,"name":" Late "}})", "ok null",
         "/savedSets/0/name", R"(" Late ")"},
        {R"({"cmd":"set_saved_set_clips","args":{"id":1,"clips":[{"trackId":3,"mixBars":2}]}})",
         "ok null", "/savedSets/0/clips", R"([{"trackId":3,"mixBars":2.0}])"},
        {R"({"cmd":"delete_saved_set","args":{"id":1}})", "ok null", "/savedSets", "[]"},
    });
}

// Written as the catalogue stores an embedding: 1280 f32 values.
std::string embedding_blob(const std::vector<float>& v) {
    // Indexed by a half byte, 0 to 15.
    static const char* hex = "0123456789abcdef";
    // x'...' is SQLite's blob literal, so the result can be pasted straight into an INSERT
    // statement.
    std::string out = "x'";
    // Copies the floats as they lie in memory, in the byte order of the machine running the test.
    // Unsigned matters: with a signed char, a byte of 0x80 or more would be negative and index
    // outside the digit table.
    const auto* bytes = reinterpret_cast<const unsigned char*>(v.data());
    // Two digits per byte: 1280 floats are 5120 bytes and make 10240 digits.
    for (std::size_t i = 0; i < v.size() * sizeof(float); ++i) {
        // High half first, as the literal expects: the byte 0x3f becomes '3' and then 'f'.
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out + "'";
}

// Checks the ranking, the text form of the scores and the limit on hand-made vectors, so the
// expected order is known without analysing any audio.
TEST_F(CatalogueCommandsTest, SimilarTracks) {
    // Track 2 is close to track 1, track 3 is its opposite.
    std::vector<std::vector<float>> vectors(3, std::vector<float>(1280));
    // The added cosine term has an amplitude of 0.3 against 1 for the sine, so track 2 still
    // points mostly the same way as track 1. Negating every element turns track 3 exactly around.
    for (std::size_t i = 0; i < 1280; ++i) {
        vectors[0][i] = std::sin(0.37f * static_cast<float>(i));
        vectors[1][i] = vectors[0][i] + 0.3f * std::cos(1.7f * static_cast<float>(i));
        vectors[2][i] = -vectors[0][i];
    }
    {
        // Written once the dispatcher already exists, so the command has to find these rows when
        // it is called, not when it was set up.
        RawDb db(dir.path() / "library.db");
        for (int id = 1; id <= 3; ++id) {
            // Ids start at 1 and the vectors at 0, hence `id - 1`.
            db.exec("INSERT INTO track_embeddings VALUES (" + std::to_string(id) +
                    ", 'discogs-effnet-bsdynamic-1', 1, " + embedding_blob(vectors[id - 1]) +
                    ", zeroblob(1600), 0.5, 5, 1)");
        }
    }

    const auto answer = call(*dispatcher, R"({"cmd":"similar_tracks","args":{"id":1,"limit":5}})");
    // Parsing below needs a successful answer, so an error stops the test here and is printed.
    ASSERT_TRUE(answer.starts_with("ok [")) << answer;
    const auto value = Json::parse(answer.substr(3));
    // Three tracks have embeddings and the limit is 5, yet two come back: the track asked about is
    // not among its own results.
    ASSERT_EQ(value.size(), 2u);
    EXPECT_EQ(value[0]["id"], 2);
    EXPECT_EQ(value[1]["id"], 3);
    // Strictly greater, so equal scores would not pass as a ranking.
    EXPECT_GT(value[0]["score"].get<double>(), value[1]["score"].get<double>());
    // Each score is the f32 written as its own shortest text (87.3, not 87.30000305175781).
    for (const auto& item : value) {
        // Going through double loses nothing: the shortest text of an f32 parses to a double that
        // narrows to the same f32 again.
        const auto score = static_cast<float>(item["score"].get<double>());
        // The shortest form of a float is far shorter than 32 characters, so there is room for the
        // terminator; to_chars writes none itself.
        char text[32];
        *std::to_chars(text, text + sizeof text, score).ptr = '\0';
        // Searches the raw answer, because a parsed number no longer shows how it was written. The
        // closing brace pins the end of the number, so for 87.3 the text 87.30000305175781 does
        // not match.
        EXPECT_NE(answer.find("\"score\":" + std::string(text) + "}"), std::string::npos) << answer;
        const std::string shortest(text);
        const auto point = shortest.find('.');
        if (point != std::string::npos) {
            // The point and one digit: "87.3" has size 4 with the point at 2, and 4 - 2 is 2. This
            // pins scores to one decimal, and a whole number without a point skips the check.
            EXPECT_EQ(shortest.size() - point, 2u) << shortest;
        }
    }

    // Position 4 is just past "ok [", so the first item must be track 2, the best match.
    EXPECT_EQ(call(*dispatcher, R"({"cmd":"similar_tracks","args":{"id":1,"limit":1}})")
                  .find(R"({"id":2,)"),
              4u);
    // usize has no negative values, so -1 is refused as an argument and no search takes place.
    EXPECT_EQ(call(*dispatcher, R"({"cmd":"similar_tracks","args":{"id":1,"limit":-1}})"),
              "error invalid args `limit` for command `similar_tracks`: invalid value: integer "
              "`-1`, expected usize");
}

// Holds the catalogue commands' rows in the command table to their names, argument keys and flags,
// without calling any of them.
TEST(CatalogueCommandTable, RowsAndTheirKeys) {
    const auto table = command_table();
    struct Case {
        const char* name;
        std::vector<std::string> keys;
    };
    // Optional arguments are listed as well: `position`, `folderId` and `sectionId` are keys here
    // although calls above leave them out. The vectors are compared element by element, so the
    // order of the keys counts too. A new argument has to be added here as well as in the table.
    const Case cases[] = {
        {"set_rating", {"id", "rating"}},
        {"mark_played", {"id"}},
        {"set_cleared", {"ids", "cleared"}},
        {"set_notes", {"id", "notes"}},
        {"set_tag", {"id", "tag", "on"}},
        {"set_flag", {"id", "reason"}},
        {"set_cue", {"id", "slot", "position"}},
        {"create_crate", {"name"}},
        {"rename_crate", {"id", "name"}},
        {"delete_crate", {"id"}},
        {"move_crate", {"id", "folderId"}},
        {"set_crate_archived", {"id", "archived"}},
        {"set_membership", {"trackId", "crateId", "sectionId", "member"}},
        {"set_timeline", {"crateId", "clips"}},
        {"create_folder", {"name"}},
        {"rename_folder", {"id", "name"}},
        {"delete_folder", {"id"}},
        {"save_set", {"name", "crateId", "clips"}},
        {"rename_saved_set", {"id", "name"}},
        {"delete_saved_set", {"id"}},
        {"set_saved_set_clips", {"id", "clips"}},
        {"similar_tracks", {"id", "limit"}},
        {"track_detail", {"id"}},
    };
    for (const auto& c : cases) {
        const Row* row = table.find(c.name);
        // An unknown name gives a null row, and the lines below dereference it, so this has to be
        // an ASSERT.
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->keys, c.keys) << c.name;
        // Each of these commands works on the app state and is marked as not asynchronous; a row
        // that changes either property fails under its own name.
        EXPECT_EQ(row->needs, Needs::state) << c.name;
        EXPECT_FALSE(row->asynchronous) << c.name;
    }
}

}  // namespace
}  // namespace lumbra_app_lib
