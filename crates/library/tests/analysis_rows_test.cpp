/*
 * Checks how analysis results are stored for a track and which tracks the catalogue then lists as
 * still needing work. Each test gets its own database file, opened twice: through the library
 * under test and through a raw SQL connection. Tests plant rows with one and read them with the
 * other, so a mistake in the library's own writing or reading cannot hide itself. Expected rows
 * are compared as text, except where rounding would blur a single-precision value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lumbra_library/library.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

using lumbra_engine::Analysis;
using testing::RawDb;
using testing::TempDir;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class AnalysisRows : public ::testing::Test {
  protected:
    AnalysisRows()
        : library_(testing::open_or_die(dir_.path() / "library.db")), db_(library_.path()) {}

    std::int64_t add(const std::string& path, std::int64_t added_at = 1) {
        return testing::add_track(db_, path, added_at);
    }
    // A row written behind the catalogue's back, every column set.
    void old_row(std::int64_t id, int version) {
        // The values go in by position, so they must follow the table's column order and number.
        // Each analysis value differs from the one in record(), so a column that a store left
        // alone shows up in a comparison.
        db_.exec("INSERT OR REPLACE INTO analysis VALUES (" + std::to_string(id) + ", " +
                 std::to_string(version) +
                 ", 9, 99, 0.9, '1A', 0.9, 0.9, 0.9, 9.5, -9, x'09', 9, x'0909', 900, 9, 9000)");
    }
    static Analysis record() {
        // Values such as 200.25f and 2500.5f are exact in binary and can be compared as text;
        // 123.4f or 0.8f are not, and are read back through real().
        Analysis a;
        a.path = "/m/a.mp3";
        a.duration = 200.25f;
        a.sample_rate = 44100;
        a.bpm = 123.4f;
        a.bpm_confidence = 0.8f;
        a.key = "8A";
        a.key_confidence = 0.7f;
        a.key_clarity = 0.6f;
        a.grid_stability = 0.5f;
        a.first_downbeat = 0.1f;
        a.lufs = -7.25;
        a.peaks = {1, 2, 3};
        a.envelope = {4, 5};
        a.brightness = 2500.5f;
        a.onset_rate = 3.3f;
        a.cutoff_hz = 19000.0f;
        return a;
    }
    Result<void> store(std::int64_t id, const Analysis& a) {
        return library_.store_analysis(id, a);
    }
    // Insists on a stored REAL, because sqlite3_column_double would quietly convert an integer, a
    // text or a NULL.
    double real(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sql;
        EXPECT_EQ(sqlite3_column_type(stmt, 0), SQLITE_FLOAT) << sql;
        const double value = sqlite3_column_double(stmt, 0);
        sqlite3_finalize(stmt);
        return value;
    }
    // Gives the flag in SQL quotes, then 1 or 0 for whether its time is set: 'bad audio' 1, or
    // NULL 0 for a track without a flag. quote() keeps a NULL flag apart from the text NULL.
    std::string flag(std::int64_t id) {
        return db_.scalar(
            "SELECT quote(flag) || ' ' || (flagged_at IS NOT NULL) FROM tracks "
            "WHERE id = " +
            std::to_string(id));
    }
    WorkList list(Result<WorkList> r) {
        EXPECT_TRUE(r.has_value()) << r.error().full();
        return r.value_or(WorkList{});
    }

    // The order of these three matters: opening the library prepares the file that the raw
    // connection then opens, and both are closed before dir_ goes.
    TempDir dir_;
    Library library_;
    RawDb db_;
};

TEST_F(AnalysisRows, StoreReplacesEveryValueColumnOfAnOlderRow) {
    const auto id = add("/m/a.mp3");
    old_row(id, 2);
    // A row of an older version does not count as analysed, so the track is still pending.
    ASSERT_EQ(list(library_.pending_analysis()), (WorkList{{id, "/m/a.mp3"}}));

    ASSERT_TRUE(store(id, record()).has_value());
    // Single precision reads back as its exact widening, not a rounded decimal.
    EXPECT_EQ(real("SELECT bpm FROM analysis"), double{123.4f});
    EXPECT_EQ(real("SELECT bpm_confidence FROM analysis"), double{0.8f});
    EXPECT_EQ(real("SELECT key_confidence FROM analysis"), double{0.7f});
    EXPECT_EQ(real("SELECT key_clarity FROM analysis"), double{0.6f});
    EXPECT_EQ(real("SELECT first_downbeat FROM analysis"), double{0.1f});
    EXPECT_EQ(real("SELECT onset_rate FROM analysis"), double{3.3f});
    // The last column is 1 because the store replaced the planted time of 9 with its own.
    EXPECT_EQ(db_.rows("SELECT version, duration, key, lufs, hex(peaks), hex(envelope), "
                       "brightness, cutoff_hz, analyzed_at != 9 FROM analysis"),
              "3|200.25|8A|-7.25|010203|0405|2500.5|19000.0|1");
    EXPECT_TRUE(list(library_.pending_analysis()).empty());

    // A second store leaves one row with the later values; absent values become NULL, and a
    // back-filled envelope does not survive.
    auto later = record();
    later.bpm = 130.0f;
    later.first_downbeat.reset();
    later.lufs.reset();
    // An empty envelope is stored as a blob of no bytes, X'', and not as NULL, which
    // missing_extras would take for an envelope still to be made.
    later.envelope = {};
    ASSERT_TRUE(store(id, later).has_value());
    EXPECT_EQ(db_.rows("SELECT count(*), bpm, quote(first_downbeat), quote(lufs), "
                       "quote(envelope), key FROM analysis"),
              "1|130.0|NULL|NULL|X''|8A");
}

// Columns that may be absent (first downbeat, loudness, onset rate) become NULL and the others
// become 0. Brightness and cutoff must not turn into NULL, or missing_extras would list the track
// again after each attempt; a NULL onset rate does not have that effect.
TEST_F(AnalysisRows, ValuesThatAreNotFiniteNeverFailTheStoreNorRelistTheTrack) {
    const auto id = add("/m/a.mp3");
    auto a = record();
    a.duration = kInf;
    a.bpm = kNaN;
    a.bpm_confidence = kNaN;
    a.key_confidence = -kInf;
    a.key_clarity = kNaN;
    a.grid_stability = kNaN;
    a.first_downbeat = kNaN;
    a.lufs = -std::numeric_limits<double>::infinity();
    a.brightness = kNaN;
    a.onset_rate = kNaN;
    a.cutoff_hz = kInf;
    auto r = store(id, a);
    ASSERT_TRUE(r.has_value()) << r.error().full();
    EXPECT_EQ(db_.rows("SELECT duration, bpm, bpm_confidence, key_confidence, key_clarity, "
                       "grid_stability, quote(first_downbeat), quote(lufs), brightness, "
                       "quote(onset_rate), cutoff_hz FROM analysis"),
              "0.0|0.0|0.0|0.0|0.0|0.0|NULL|NULL|0.0|NULL|0.0");
    EXPECT_TRUE(list(library_.pending_analysis()).empty());
    EXPECT_TRUE(list(library_.missing_extras()).empty());

    ASSERT_TRUE(library_.store_extras(id, Extras{{7}, kNaN, kInf, -kInf}).has_value());
    EXPECT_EQ(db_.rows("SELECT hex(envelope), brightness, quote(onset_rate), cutoff_hz "
                       "FROM analysis"),
              "07|0.0|NULL|0.0");
    EXPECT_TRUE(list(library_.missing_extras()).empty());
}

TEST_F(AnalysisRows, LongFilesAreFlaggedOnlyWhereNoFlagIsSet) {
    struct Case {
        float duration;
        const char* text;
    };
    // Minutes in single precision, printed without decimals, halves to the even neighbour.
    const Case cases[] = {
        {4000.0f, "long file (67 min): tempo/key from the middle"},
        {1230.0f, "long file (20 min): tempo/key from the middle"},  // 20.5
        {1290.0f, "long file (22 min): tempo/key from the middle"},  // 21.5
        {1201.0f, "long file (20 min): tempo/key from the middle"},
    };
    // 4000 s is 66.67 minutes and prints as 67, while 1201 s is 20.02 and prints as 20. The two
    // halves show the rule: 20.5 goes down to 20 and 21.5 up to 22, where rounding halves up would
    // give 21 for the first.
    for (const Case& c : cases) {
        const auto id = add("/m/" + std::to_string(c.duration) + ".mp3");
        auto a = record();
        a.duration = c.duration;
        a.long_file = true;
        ASSERT_TRUE(store(id, a).has_value());
        EXPECT_EQ(flag(id), std::string("'") + c.text + "' 1") << c.duration;
    }

    const auto flagged = add("/m/flagged.mp3");
    // Both the text and the time 5 must survive the store, so a long file cannot hide an earlier
    // flag.
    db_.exec("UPDATE tracks SET flag = 'bad audio', flagged_at = 5 WHERE id = " +
             std::to_string(flagged));
    auto a = record();
    a.duration = 4000.0f;
    a.long_file = true;
    ASSERT_TRUE(store(flagged, a).has_value());
    EXPECT_EQ(db_.scalar("SELECT flag || ' ' || flagged_at FROM tracks WHERE id = " +
                         std::to_string(flagged)),
              "bad audio 5");

    const auto short_one = add("/m/short.mp3");
    ASSERT_TRUE(store(short_one, record()).has_value());
    EXPECT_EQ(flag(short_one), "NULL 0");
}

TEST_F(AnalysisRows, StoresTheEmbeddingAndStopsAtItsFailure) {
    const auto id = add("/m/a.mp3");
    auto a = record();
    a.embedding = lumbra_engine::Embedding{std::vector<float>(1280, 0.5f),
                                           std::vector<float>(400, 0.2f), 0.5f, 5.0f};
    ASSERT_TRUE(store(id, a).has_value());
    EXPECT_EQ(
        db_.scalar("SELECT count(*) FROM track_embeddings WHERE track_id = " + std::to_string(id)),
        "1");
    // The second vector has 400 entries, yet only five rows are kept for the track.
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM track_styles"), "5");

    const auto other = add("/m/b.mp3");
    a.embedding->vector.resize(1024);
    // Makes this track one that would be flagged, so the empty flag at the end proves that the
    // store stopped at the embedding and did not merely find nothing to flag.
    a.long_file = true;
    a.duration = 4000.0f;
    auto r = store(other, a);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "embedding has 1024 dims, not 1280");
    // The row stays written; the flag step never ran.
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM analysis WHERE track_id = " + std::to_string(other)),
              "1");
    EXPECT_EQ(flag(other), "NULL 0");
}

// No track has this id, so SQLite itself refuses the row. SQLite enforces foreign keys per
// connection, so this also shows that the library's own connection has them switched on.
TEST_F(AnalysisRows, AStoreForADeletedTrackFails) {
    auto r = store(12345, record());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "FOREIGN KEY constraint failed");
}

TEST_F(AnalysisRows, WorkListsInTheirOrderSkippingMissingTracks) {
    const auto late = add("/m/late.mp3", 30);
    const auto b = add("/m/b.mp3", 10);
    const auto a = add("/m/a.mp3", 10);
    const auto old_version = add("/m/old.mp3", 20);
    const auto missing = add("/m/missing.mp3", 5);
    const auto done = add("/m/done.mp3", 1);
    // This track was added at 5 and would come near the front if it were not missing. The list
    // runs by time added, then by path: a and b share the time 10, and a comes first although b
    // was inserted before it.
    db_.exec("UPDATE tracks SET missing = 1 WHERE id = " + std::to_string(missing));
    old_row(old_version, 2);
    old_row(done, 3);
    EXPECT_EQ(
        list(library_.pending_analysis()),
        (WorkList{
            {a, "/m/a.mp3"}, {b, "/m/b.mp3"}, {old_version, "/m/old.mp3"}, {late, "/m/late.mp3"}}));

    // missing_extras: which NULL columns count.
    for (auto id : {late, b, a, missing}) old_row(id, 3);
    db_.exec("UPDATE analysis SET envelope = NULL WHERE track_id = " + std::to_string(late));
    db_.exec("UPDATE analysis SET brightness = NULL WHERE track_id = " + std::to_string(b));
    db_.exec("UPDATE analysis SET cutoff_hz = NULL WHERE track_id = " + std::to_string(a));
    // A NULL onset rate is a valid result, so this track stays off the list below.
    db_.exec("UPDATE analysis SET onset_rate = NULL WHERE track_id = " + std::to_string(done));
    // Neither of these is listed despite the NULL envelope: one has an older version and is due
    // for a full analysis anyway, the other is missing.
    db_.exec("UPDATE analysis SET envelope = NULL WHERE track_id IN (" +
             std::to_string(old_version) + ", " + std::to_string(missing) + ")");
    EXPECT_EQ(list(library_.missing_extras()),
              (WorkList{{a, "/m/a.mp3"}, {b, "/m/b.mp3"}, {late, "/m/late.mp3"}}));
}

// A music folder set aside keeps its tracks, but they are neither analysed nor fingerprinted
// until it is the music folder again: every work list holds only tracks under the stored folder.
TEST_F(AnalysisRows, WorkListsHoldOnlyTracksUnderTheMusicFolder) {
    // In the lists' order: added at the same time, so by path.
    const std::vector<std::string> paths = {"/music/b.mp3", "/music/sub/d.mp3", "/music2/c.mp3",
                                            "/old/a.mp3"};
    std::vector<std::int64_t> ids;
    for (const auto& path : paths) ids.push_back(add(path));
    const auto paths_of = [&](Result<WorkList> r) {
        std::vector<std::string> out;
        for (const auto& [id, path] : list(std::move(r))) out.push_back(path);
        return out;
    };
    struct Case {
        std::optional<std::string> root;
        std::vector<std::string> listed;
    };
    // The root matches whole folder names, not a bare prefix: /music leaves out /music2/c.mp3. A
    // trailing slash changes nothing, and both / and no stored root let every track through.
    const Case cases[] = {
        {std::nullopt, paths},
        {"/music", {"/music/b.mp3", "/music/sub/d.mp3"}},
        {"/music/", {"/music/b.mp3", "/music/sub/d.mp3"}},
        {"/old", {"/old/a.mp3"}},
        {"/music/sub", {"/music/sub/d.mp3"}},
        {"/elsewhere", {}},
        {"/", paths},
    };
    // Unanalysed: the analysis and fingerprint lists; analysed without extras or embedding: the
    // back-fills' lists.
    for (const bool analysed : {false, true}) {
        if (analysed) {
            // Rows of the current version take the tracks off the pending list, and the NULL
            // envelope puts them on the extras list. No test step stores an embedding, so that
            // list needs no preparation.
            for (auto id : ids) old_row(id, static_cast<int>(ANALYSIS_VERSION));
            db_.exec("UPDATE analysis SET envelope = NULL");
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.root.value_or("no root"));
            if (c.root) {
                ASSERT_TRUE(library_.set_root(*c.root));
            } else {
                // The second pass begins with the root / left by the last case of the first, so
                // the setting has to be removed here.
                db_.exec("DELETE FROM settings WHERE key = 'root'");
            }
            EXPECT_EQ(paths_of(library_.missing_fingerprints()), c.listed);
            if (analysed) {
                EXPECT_EQ(paths_of(library_.missing_extras()), c.listed);
                EXPECT_EQ(paths_of(library_.missing_embeddings()), c.listed);
                EXPECT_TRUE(list(library_.pending_analysis()).empty());
            } else {
                EXPECT_EQ(paths_of(library_.pending_analysis()), c.listed);
            }
        }
    }
}

TEST_F(AnalysisRows, ExtrasCompleteARowOfAnyVersionAndTouchNothingElse) {
    const auto id = add("/m/a.mp3");
    old_row(id, 2);
    // Only two of the four extras are cleared. The planted onset rate and cutoff are still set, so
    // the check below shows that store_extras overwrites values as well as filling gaps.
    db_.exec("UPDATE analysis SET envelope = NULL, brightness = NULL");
    // The version and analysis time are part of this snapshot: filling in extras must not make an
    // old row pass for a fresh analysis.
    const std::string before =
        db_.rows("SELECT version, duration, bpm, key, hex(peaks), analyzed_at, lufs FROM analysis");
    ASSERT_TRUE(library_.store_extras(id, Extras{{1, 2, 3}, 1500.5f, 2.5f, 16000.0f}).has_value());
    EXPECT_EQ(db_.rows("SELECT hex(envelope), brightness, onset_rate, cutoff_hz FROM analysis"),
              "010203|1500.5|2.5|16000.0");
    EXPECT_EQ(
        db_.rows("SELECT version, duration, bpm, key, hex(peaks), analyzed_at, lufs FROM analysis"),
        before);

    // No analysis row: nothing happens, no error.
    const auto bare = add("/m/bare.mp3");
    ASSERT_TRUE(library_.store_extras(bare, Extras{{1}, 1, 1, 1}).has_value());
    // The one row belongs to the first track; store_extras updates an existing row and does not
    // insert one for the bare track.
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM analysis"), "1");
}

}  // namespace
}  // namespace lumbra_library
