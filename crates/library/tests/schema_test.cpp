/*
 * Pins down the catalogue's SQLite schema and how opening a Library creates or upgrades it. The
 * expected columns, foreign keys and WITHOUT ROWID tables are written out as data and compared
 * with what SQLite reports for a new catalogue. Older catalogues are built by running the first
 * migrations by hand, then opened through the Library and read back over a raw connection. Other
 * tests cover the change stamps, failed and simultaneous opens, and the foreign key actions. A new
 * migration means updating the tables of expectations as well as the version and table counts in
 * the tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "lumbra_library/library.hpp"
#include "schema.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

using testing::RawDb;
using testing::TempDir;

// The whole current schema as PRAGMA table_xinfo shows it:
// table -> "name type notnull default pk" per column.
const std::vector<std::pair<std::string, std::string>> kColumns = {
    {"settings", "key TEXT 0 NULL 1|value TEXT 1 NULL 0"},
    {"tracks",
     "id INTEGER 0 NULL 1|path TEXT 1 NULL 0|size INTEGER 1 NULL 0|mtime INTEGER 1 NULL 0|"
     "fingerprint TEXT 1 NULL 0|title TEXT 1 NULL 0|artist TEXT 1 '' 0|genre TEXT 0 NULL 0|"
     "comment TEXT 0 NULL 0|tag_bpm REAL 0 NULL 0|tag_key TEXT 0 NULL 0|"
     "missing INTEGER 1 0 0|added_at INTEGER 1 NULL 0|notes TEXT 0 NULL 0|flag TEXT 0 NULL 0|"
     "flagged_at INTEGER 0 NULL 0|played_at INTEGER 0 NULL 0|cleared_at INTEGER 0 NULL 0|"
     "rating INTEGER 0 NULL 0"},
    {"analysis",
     "track_id INTEGER 0 NULL 1|version INTEGER 1 NULL 0|duration REAL 1 NULL 0|"
     "bpm REAL 1 NULL 0|bpm_confidence REAL 1 NULL 0|key TEXT 1 NULL 0|"
     "key_confidence REAL 1 NULL 0|key_clarity REAL 1 NULL 0|grid_stability REAL 1 NULL 0|"
     "first_downbeat REAL 0 NULL 0|lufs REAL 0 NULL 0|peaks BLOB 1 NULL 0|"
     "analyzed_at INTEGER 1 NULL 0|envelope BLOB 0 NULL 0|brightness REAL 0 NULL 0|"
     "onset_rate REAL 0 NULL 0|cutoff_hz REAL 0 NULL 0"},
    {"crates",
     "id INTEGER 0 NULL 1|name TEXT 1 NULL 0|source_path TEXT 0 NULL 0|"
     "created_at INTEGER 1 NULL 0|folder_id INTEGER 0 NULL 0|archived INTEGER 1 0 0"},
    {"crate_sections",
     "id INTEGER 0 NULL 1|crate_id INTEGER 1 NULL 0|name TEXT 1 NULL 0|"
     "position INTEGER 1 NULL 0|source_path TEXT 0 NULL 0"},
    {"crate_tracks",
     "crate_id INTEGER 1 NULL 1|section_id INTEGER 0 NULL 0|track_id INTEGER 1 NULL 2|"
     "position INTEGER 1 NULL 0|status TEXT 1 'pinned' 0|added_at INTEGER 1 NULL 0|"
     "timeline_pos INTEGER 0 NULL 0|mix_bars REAL 0 NULL 0"},
    {"cues", "track_id INTEGER 1 NULL 1|slot INTEGER 1 NULL 2|position REAL 1 NULL 0"},
    {"track_tags", "track_id INTEGER 1 NULL 1|tag TEXT 1 NULL 2"},
    {"crate_folders", "id INTEGER 0 NULL 1|name TEXT 1 NULL 0|created_at INTEGER 1 NULL 0"},
    {"ignored_set_folders", "source_path TEXT 1 NULL 1"},
    {"detail_waveforms",
     "track_id INTEGER 0 NULL 1|per_second INTEGER 1 NULL 0|peaks BLOB 1 NULL 0|"
     "envelope BLOB 1 NULL 0"},
    {"track_embeddings",
     "track_id INTEGER 1 NULL 1|model TEXT 1 NULL 2|version INTEGER 1 NULL 0|"
     "vector BLOB 1 NULL 0|styles BLOB 1 NULL 0|bright REAL 0 NULL 0|arousal REAL 0 NULL 0|"
     "computed_at INTEGER 1 NULL 0"},
    {"track_styles",
     "track_id INTEGER 1 NULL 1|style TEXT 1 NULL 2|rank INTEGER 1 NULL 0|prob REAL 1 NULL 0"},
    {"track_fingerprints",
     "track_id INTEGER 0 NULL 1|version INTEGER 1 NULL 0|landmarks BLOB 1 NULL 0|"
     "computed_at INTEGER 1 NULL 0"},
    {"recordings",
     "id INTEGER 0 NULL 1|path TEXT 1 NULL 0|duration REAL 0 NULL 0|"
     "recorded_at INTEGER 1 NULL 0|matched_at INTEGER 0 NULL 0|folder_id INTEGER 0 NULL 0|"
     "archived INTEGER 1 0 0"},
    {"recording_tracks",
     "recording_id INTEGER 1 NULL 1|position INTEGER 1 NULL 2|track_id INTEGER 0 NULL 0|"
     "heard_from REAL 1 NULL 0|heard_until REAL 1 NULL 0|leads_from REAL 0 NULL 0|"
     "rate REAL 0 NULL 0|track_at REAL 0 NULL 0|votes INTEGER 0 NULL 0"},
    {"recording_folders", "id INTEGER 0 NULL 1|name TEXT 1 NULL 0"},
    {"saved_sets",
     "id INTEGER 0 NULL 1|name TEXT 1 NULL 0|crate_id INTEGER 0 NULL 0|"
     "created_at INTEGER 1 NULL 0"},
    {"saved_set_tracks",
     "set_id INTEGER 1 NULL 1|position INTEGER 1 NULL 2|track_id INTEGER 1 NULL 0|"
     "mix_bars REAL 0 NULL 0"},
    {"track_stamps", "track_id INTEGER 0 NULL 1|stamp INTEGER 1 NULL 0"},
    {"track_stamp_state", "id INTEGER 0 NULL 1|latest INTEGER 1 NULL 0|list INTEGER 1 NULL 0"},
};

// table -> "column>parent.column on_delete" per foreign key.
const std::vector<std::pair<std::string, std::string>> kForeignKeys = {
    {"analysis", "track_id>tracks.id CASCADE"},
    {"crates", "folder_id>crate_folders.id SET NULL"},
    {"crate_sections", "crate_id>crates.id CASCADE"},
    {"crate_tracks",
     "track_id>tracks.id CASCADE|section_id>crate_sections.id SET NULL|"
     "crate_id>crates.id CASCADE"},
    {"cues", "track_id>tracks.id CASCADE"},
    {"track_tags", "track_id>tracks.id CASCADE"},
    {"detail_waveforms", "track_id>tracks.id CASCADE"},
    {"track_embeddings", "track_id>tracks.id CASCADE"},
    {"track_styles", "track_id>tracks.id CASCADE"},
    {"track_fingerprints", "track_id>tracks.id CASCADE"},
    {"recordings", "folder_id>recording_folders.id SET NULL"},
    {"recording_tracks", "track_id>tracks.id SET NULL|recording_id>recordings.id CASCADE"},
    {"saved_sets", "crate_id>crates.id SET NULL"},
    {"saved_set_tracks", "track_id>tracks.id CASCADE|set_id>saved_sets.id CASCADE"},
};

// Tables made WITHOUT ROWID.
const std::set<std::string> kWithoutRowid = {"track_tags",       "ignored_set_folders",
                                             "track_embeddings", "track_styles",
                                             "recording_tracks", "saved_set_tracks"};

// Gives one line per column in the format of kColumns, such as "id INTEGER 0 NULL 1". Joining text
// with NULL gives NULL in SQL, so without ifnull a column that has no default would lose its whole
// line. The name notnull is quoted because it is also an SQLite keyword.
std::string columns_of(RawDb& db, const std::string& table) {
    return db.rows(
        "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
        "ifnull(dflt_value, 'NULL') || ' ' || pk FROM pragma_table_xinfo('" +
        table + "')");
}

TEST(Schema, NewCatalogueHasExactlyTheCurrentSchema) {
    TempDir dir;
    const auto path = dir.path() / "deep/er/library.db";  // parents do not exist yet
    { Library library = testing::open_or_die(path); }
    // The library above is closed by the end of its block, so this connection sees what was left
    // in the file, not the state of an open Library.
    RawDb db(path);

    EXPECT_EQ(db.scalar("PRAGMA user_version"), "18");
    // WAL mode is stored in the database file, which is why a different connection can see that it
    // was set.
    EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "wal");

    std::string tables;
    for (const auto& [table, columns] : kColumns) {
        if (!tables.empty()) tables += "\n";
        tables += table;
        // kColumns separates columns with a bar, while rows() puts each row on its own line, so
        // the bars become newlines before comparing. The column order therefore counts too.
        EXPECT_EQ(columns_of(db, table), [&] {
            std::string rows = columns;
            std::replace(rows.begin(), rows.end(), '|', '\n');
            return rows;
        }()) << table;
        // SQLite keeps the text of the CREATE statement, and WITHOUT ROWID comes at its very end.
        // The comparison works both ways: a table not in kWithoutRowid must not have the clause.
        const std::string sql =
            db.scalar("SELECT sql FROM sqlite_schema WHERE name = '" + table + "'");
        EXPECT_EQ(sql.ends_with("WITHOUT ROWID"), kWithoutRowid.contains(table)) << table;
    }
    // The loop above looks only at the tables it knows, so this is what catches an extra one. Both
    // lists are sorted by SQLite and so follow the same collation; column1 is the name SQLite
    // gives to the first column of VALUES.
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
              db.rows("SELECT column1 FROM (VALUES " + [&] {
                  std::string values;
                  // Builds a VALUES list that starts ('settings'), ('tracks'), with a comma before
                  // each entry but the first.
                  for (const auto& [table, columns] : kColumns) {
                      values += (values.empty() ? "('" : ", ('") + table + "')";
                  }
                  return values;
              }() + ") ORDER BY column1"));

    for (const auto& [table, columns] : kColumns) {
        // Stays empty for a table that kForeignKeys doesn't name, so a key added to such a table
        // fails the test as well.
        std::string expected;
        for (const auto& [fk_table, keys] : kForeignKeys) {
            if (fk_table == table) expected = keys;
        }
        std::replace(expected.begin(), expected.end(), '|', '\n');
        EXPECT_EQ(db.rows("SELECT \"from\" || '>' || \"table\" || '.' || \"to\" || ' ' || "
                          "on_delete FROM pragma_foreign_key_list('" +
                          table + "')"),
                  expected)
            << table;
    }

    // Named indexes, plus the automatic ones of UNIQUE columns.
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL "
                      "ORDER BY name"),
              "analysis_list\ntrack_embeddings_timbre\ntrack_styles_style\ntracks_fingerprint");
    // The order of the columns matters as much as their names. With track_id and version in front,
    // a lookup by both can be answered from the index alone, without reading the table rows that
    // also hold the blobs. The timbre index below does the same for track_id, model and version.
    EXPECT_EQ(db.scalar("SELECT group_concat(name, ' ') FROM pragma_index_info('analysis_list')"),
              "track_id version duration bpm bpm_confidence key key_confidence lufs brightness "
              "onset_rate cutoff_hz first_downbeat");
    EXPECT_EQ(db.scalar("SELECT group_concat(name, ' ') FROM "
                        "pragma_index_info('track_embeddings_timbre')"),
              "track_id model version bright arousal");
    // Origin u marks an index made by a UNIQUE constraint and c one made by CREATE INDEX. Paths
    // are thus unique, while the 0 for tracks_fingerprint means that several tracks may share a
    // fingerprint.
    EXPECT_EQ(db.rows("SELECT il.name || ' ' || il.\"unique\" || ' ' || il.origin || ' ' || "
                      "group_concat(ii.name) FROM pragma_index_list('tracks') il, "
                      "pragma_index_info(il.name) ii GROUP BY il.name ORDER BY il.name"),
              "sqlite_autoindex_tracks_1 1 u path\ntracks_fingerprint 0 c fingerprint");
    EXPECT_EQ(db.rows("SELECT ii.name FROM pragma_index_info('track_styles_style') ii"), "style");
    // A single line "u 1" means that the table has exactly one index, and that it comes from a
    // UNIQUE constraint.
    for (const std::string table : {"crates", "crate_sections", "recordings"}) {
        EXPECT_EQ(
            db.rows("SELECT origin || ' ' || \"unique\" FROM pragma_index_list('" + table + "')"),
            "u 1")
            << table;
    }
    EXPECT_EQ(db.scalar("SELECT sql FROM sqlite_schema WHERE name = 'cues'")
                      .find("CHECK (slot BETWEEN 1 AND 4)") != std::string::npos,
              true);
}

// Builds a catalogue by hand at `version`, with one row in every table that exists by then.
void make_catalogue_at(const std::filesystem::path& path, int version) {
    RawDb db(path);
    const auto migrations = schema::migrations();
    // The migration at index i takes a catalogue from version i to i + 1, so version 7 runs
    // indexes 0 to 6 and version 0 runs none.
    for (int i = 0; i < version; ++i) db.exec(migrations[static_cast<std::size_t>(i)]);
    // Opening goes by this number. Left at 0, it would make the Library run the migrations again
    // from the first one, over tables that already exist.
    db.exec("PRAGMA user_version = " + std::to_string(version));
    // The first tables appear at version 1. The inserts name their columns, so they work at later
    // versions with more columns too, and the rows below rely on the track getting id 1 in the
    // empty table.
    if (version >= 1) {
        testing::add_track(db, "/music/a.mp3");
        db.exec("INSERT INTO settings VALUES ('root', '/music')");
        db.exec("INSERT INTO crates (name, created_at) VALUES ('Warm up', 5)");
        db.exec(
            "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
            "key_confidence, key_clarity, grid_stability, peaks, analyzed_at) "
            "VALUES (1, 3, 180, 124, 0.9, '8A', 0.8, 0.7, 0.6, x'0102', 9)");
    }
    if (version >= 2) db.exec("INSERT INTO cues VALUES (1, 2, 12.5)");
    if (version >= 5) db.exec("INSERT INTO track_tags VALUES (1, 'acid')");
}

TEST(Schema, EveryOlderVersionMigratesKeepingItsRows) {
    // Starts from each version below the current one, including 0, an empty database. Each round
    // has its own directory, so no catalogue is upgraded twice.
    for (int version = 0; version < 18; ++version) {
        SCOPED_TRACE("user_version " + std::to_string(version));
        TempDir dir;
        const auto path = dir.path() / "library.db";
        make_catalogue_at(path, version);
        { Library library = testing::open_or_die(path); }
        RawDb db(path);
        EXPECT_EQ(db.scalar("PRAGMA user_version"), "18");
        // The same number as the entries in kColumns; SQLite's own tables would be counted too if
        // there were any.
        EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_schema WHERE type = 'table'"), "21");
        if (version >= 1) {
            EXPECT_EQ(db.rows("SELECT path, artist, missing, rating FROM tracks"),
                      "/music/a.mp3||0|NULL");
            EXPECT_EQ(db.scalar("SELECT value FROM settings"), "/music");
            // The insert gave only a name and a creation time, so archived must show its default
            // of 0 and folder_id must be NULL, whatever version the row was written at.
            EXPECT_EQ(db.rows("SELECT name, archived, folder_id FROM crates"), "Warm up|0|NULL");
            EXPECT_EQ(db.rows("SELECT bpm, key, envelope FROM analysis"), "124.0|8A|NULL");
        }
        if (version >= 2) {
            EXPECT_EQ(db.rows("SELECT * FROM cues"), "1|2|12.5");
        }
        if (version >= 5) {
            EXPECT_EQ(db.rows("SELECT * FROM track_tags"), "1|acid");
        }
    }
}

// The track list reads its analysis and timbre columns from indexes added at version 17: a
// catalogue upgraded from 16 lists every value the tables hold, and leaves out the rows of
// another analysis version, another model or another embedding version, as before.
TEST(Schema, UpgradedCatalogueListsTheSameAnalysisAndTimbre) {
    TempDir dir;
    const auto path = dir.path() / "library.db";
    make_catalogue_at(path, 16);
    std::string before;
    {
        RawDb db(path);
        // Each string holds SQL values that are pasted into an INSERT below, so text needs its own
        // quotes and a missing value is written as NULL.
        struct Row {
            std::string path;
            std::string analysis;                 // the values after track_id, or empty for none
            std::vector<std::string> embeddings;  // model, version, bright, arousal
        };
        // The first track has every value, the second has gaps and a row of another model, the
        // third has only rows of other versions, and the last has none at all. The track from
        // make_catalogue_at adds the case of an analysis without an embedding.
        const std::vector<Row> rows = {
            {"/music/b.mp3",
             "3, 200, 128.5, 0.75, '5A', 0.5, 0.6, 0.4, 0.25, -8.5, 2500, 3.5, 19500",
             {"'discogs-effnet-bsdynamic-1', 1, 0.125, 6.5"}},
            {"/music/c.mp3",
             "3, 300, 90, 0.5, '11B', 0.25, 0.1, 0.2, NULL, NULL, NULL, NULL, NULL",
             {"'discogs-effnet-bsdynamic-1', 1, NULL, 2.25", "'other-model', 1, 0.9, 9"}},
            {"/music/d.mp3",
             "2, 100, 100, 1, '1A', 1, 1, 1, 1, -10, 1000, 1, 16000",
             {"'discogs-effnet-bsdynamic-1', 0, 0.5, 5"}},
            {"/music/e.mp3", "", {}},
        };
        for (const auto& row : rows) {
            const auto id = std::to_string(testing::add_track(db, row.path));
            // No row at all is a different case from a row full of NULLs, though both must be
            // listed the same way.
            if (!row.analysis.empty()) {
                db.exec(
                    "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
                    "key_confidence, key_clarity, grid_stability, first_downbeat, lufs, "
                    "brightness, onset_rate, cutoff_hz, peaks, analyzed_at, envelope) VALUES (" +
                    id + ", " + row.analysis + ", zeroblob(800), 1, zeroblob(800))");
            }
            for (const auto& values : row.embeddings) {
                db.exec(
                    "INSERT INTO track_embeddings (track_id, model, version, bright, arousal, "
                    "vector, styles, computed_at) VALUES (" +
                    id + ", " + values + ", zeroblob(5120), zeroblob(1600), 1)");
            }
        }
        // What the list read before the indexes, straight from the tables.
        std::string columns = "t.path, ifnull(a.key, 'NULL')";
        for (const std::string column :
             {"a.duration", "a.bpm", "a.bpm_confidence", "a.key_confidence", "a.lufs",
              "a.brightness", "a.onset_rate", "a.cutoff_hz", "a.first_downbeat", "e.bright",
              "e.arousal"}) {
            // SQLite's printf treats NULL as 0, so the CASE keeps a missing value apart from a
            // real zero. The %.15g format prints 200.0 as 200 and is used again on the C++ side,
            // which lets the two texts be compared directly.
            columns += ", CASE WHEN " + column + " IS NULL THEN 'NULL' ELSE printf('%.15g', " +
                       column + ") END";
        }
        // The version and model conditions belong in the ON clauses. In a WHERE they would drop
        // tracks without a matching row, while here d.mp3 stays listed with NULL for every value,
        // although the tables hold a tempo of 100 for it.
        before = db.rows("SELECT " + columns +
                         " FROM tracks t LEFT JOIN analysis a ON a.track_id = t.id AND "
                         "a.version = 3 LEFT JOIN track_embeddings e ON e.track_id = t.id AND "
                         "e.model = 'discogs-effnet-bsdynamic-1' AND e.version = 1 ORDER BY "
                         "t.path");
    }
    // Checking the baseline against fixed text first means that the comparison at the end can't
    // pass just because both sides are empty or wrong in the same way.
    ASSERT_EQ(before,
              "/music/a.mp3|8A|180|124|0.9|0.8|NULL|NULL|NULL|NULL|NULL|NULL|"
              "NULL\n"
              "/music/b.mp3|5A|200|128.5|0.75|0.5|-8.5|2500|3.5|19500|0.25|0.125|6.5\n"
              "/music/c.mp3|11B|300|90|0.5|0.25|NULL|NULL|NULL|NULL|NULL|NULL|2.25\n"
              "/music/d.mp3|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL\n"
              "/music/e.mp3|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");

    // This open performs the upgrade from 16; the raw connection is already closed at this point.
    Library library = testing::open_or_die(path);
    auto tracks = library.tracks();
    ASSERT_TRUE(tracks.has_value()) << tracks.error().full();
    auto sorted = *tracks;
    // The baseline is ordered by path, so the tracks are sorted the same way here and the test
    // doesn't depend on the order the Library returns.
    std::sort(sorted.begin(), sorted.end(),
              [](const TrackInfo& a, const TrackInfo& b) { return a.path < b.path; });
    // Must format just as the SQL above does, including the word NULL for a missing value.
    const auto text = [](const std::optional<double>& v) {
        if (!v) return std::string("NULL");
        char out[40];
        std::snprintf(out, sizeof out, "%.15g", *v);
        return std::string(out);
    };
    std::string after;
    for (const auto& t : sorted) {
        if (!after.empty()) after += "\n";
        after += t.path + "|" + t.key.value_or("NULL");
        // The same order as the column list in the SQL above; a value added to one must be added
        // to the other at the same place.
        for (const auto& value :
             {t.duration, t.bpm, t.bpm_confidence, t.key_confidence, t.lufs, t.brightness,
              t.onset_rate, t.cutoff_hz, t.first_downbeat, t.bright, t.arousal}) {
            after += "|" + text(value);
        }
    }
    EXPECT_EQ(after, before);
}

// Every write of a value the track list shows stamps its track, whichever connection makes it,
// with stamps above all earlier ones; a track that comes, goes or moves in the list's order
// stamps the list too. Writes of values the list does not show stamp nothing, and a conflict
// clause of the write changes none of it.
TEST(Schema, WritesOfListedValuesStampTheirTracks) {
    TempDir dir;
    const auto path = dir.path() / "library.db";
    { Library library = testing::open_or_die(path); }
    RawDb db(path);
    // The cases below name tracks by literal id, so the test stops here if the ids are not 1, 2
    // and 3.
    for (const std::int64_t expected : {1, 2, 3}) {
        ASSERT_EQ(testing::add_track(db, "/m/" + std::to_string(expected) + ".mp3"), expected);
    }
    db.exec("INSERT INTO crates (name, created_at) VALUES ('c', 1)");
    // Shared by the plain INSERT and the INSERT OR REPLACE below, so the second one meets the row
    // that the first one wrote.
    const std::string analysis =
        "INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, key_confidence, "
        "key_clarity, grid_stability, peaks, analyzed_at) VALUES (1, 3, 180, 124, 0.9, '8A', 0.8, "
        "0.7, 0.6, x'0102', 9)";
    struct Case {
        std::string write;
        std::string stamped;  // the tracks stamped, in id order
        bool list;            // whether the list is stamped
    };
    // The cases run in order on one database and build on each other. Changing id 3 to 7 stamps
    // both ids, as one track goes and another comes, and it is also why the track inserted later
    // gets id 8. Setting added_at and path to their own values stamps the track but not the list,
    // since its order stays the same.
    const std::vector<Case> cases = {
        {"UPDATE tracks SET rating = 3 WHERE id = 1", "1", false},
        {"UPDATE tracks SET mtime = 5, fingerprint = 'x', flagged_at = 2 WHERE id = 1", "", false},
        {"UPDATE tracks SET title = 'T', missing = 1", "1,2,3", false},
        {"UPDATE tracks SET added_at = 9 WHERE id = 2", "2", true},
        {"UPDATE tracks SET path = '/m/b.mp3' WHERE id = 2", "2", true},
        {"UPDATE tracks SET id = 7 WHERE id = 3", "3,7", true},
        {"UPDATE tracks SET added_at = added_at, path = path WHERE id = 1", "1", false},
        {"UPDATE OR FAIL tracks SET rating = 1 WHERE id = 1", "1", false},
        {"INSERT " + analysis, "1", false},
        {"UPDATE analysis SET peaks = x'00', analyzed_at = 2, key_clarity = 0.1", "", false},
        {"UPDATE analysis SET bpm = 125", "1", false},
        {"INSERT OR REPLACE " + analysis, "1", false},
        {"DELETE FROM analysis", "1", false},
        {"INSERT INTO track_tags VALUES (2, 'acid')", "2", false},
        {"INSERT OR IGNORE INTO track_tags VALUES (2, 'dub')", "2", false},
        {"INSERT OR ROLLBACK INTO track_tags VALUES (1, 'dub')", "1", false},
        {"UPDATE OR ABORT track_tags SET tag = tag || '2'", "1,2", false},
        {"DELETE FROM track_tags", "1,2", false},
        {"INSERT INTO track_styles VALUES (1, 'House', 1, 0.5)", "1", false},
        {"UPDATE track_styles SET rank = 2", "1", false},
        {"DELETE FROM track_styles", "1", false},
        {"INSERT INTO track_embeddings VALUES (2, 'm', 1, x'00', x'00', 0.1, 0.2, 1)", "2", false},
        {"UPDATE track_embeddings SET computed_at = 5, vector = x'01', styles = x'01'", "", false},
        {"UPDATE track_embeddings SET bright = 0.3", "2", false},
        {"INSERT INTO cues VALUES (1, 1, 2.5)", "", false},
        {"INSERT INTO crate_tracks (crate_id, track_id, position, added_at) VALUES (1, 1, 0, 1)",
         "", false},
        {"INSERT INTO settings VALUES ('root', '/m')", "", false},
        {"INSERT INTO tracks (path, size, mtime, fingerprint, title, added_at) "
         "VALUES ('/m/d.mp3', 1, 0, '', 'd', 1)",
         "8", true},
        {"DELETE FROM tracks WHERE id = 2", "2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.write);
        // Read before the write, so that any stamp above it must come from this case.
        const std::string before = db.scalar("SELECT latest FROM track_stamp_state");
        const std::string list_before = db.scalar("SELECT list FROM track_stamp_state");
        db.exec(c.write);
        // group_concat over no rows gives NULL, which ifnull turns into the empty text that stands
        // for no stamped tracks. A deleted track still shows up here, because track_stamps has no
        // foreign key that would remove its row.
        EXPECT_EQ(db.scalar("SELECT ifnull(group_concat(track_id), '') FROM (SELECT track_id "
                            "FROM track_stamps WHERE stamp > " +
                            before + " ORDER BY track_id)"),
                  c.stamped);
        // The stored counter must equal the highest stamp in use. If it fell behind, a later write
        // could hand out a stamp that is not above the earlier ones.
        EXPECT_EQ(db.scalar("SELECT max(stamp) IS latest FROM track_stamps, track_stamp_state"),
                  "1");
        const std::string list = db.scalar("SELECT list FROM track_stamp_state");
        EXPECT_EQ(list != list_before, c.list);
        // A write that stamps the list must give it the newest stamp, so that whoever holds an
        // older one can tell that the list itself has changed.
        if (c.list) {
            EXPECT_EQ(list, db.scalar("SELECT latest FROM track_stamp_state"));
        }
    }
}

// A catalogue upgraded from 17 lists the same tracks as a new one holding the same rows, and
// from then on knows which tracks another connection changed.
TEST(Schema, UpgradedCatalogueListsTheSameAndStampsChanges) {
    TempDir dir;
    make_catalogue_at(dir.path() / "old.db", 17);
    // Already at the current version when it is opened, so it serves as the reference for the
    // catalogue that is upgraded from 17.
    make_catalogue_at(dir.path() / "new.db", 18);
    Library upgraded = testing::open_or_die(dir.path() / "old.db");
    Library current = testing::open_or_die(dir.path() / "new.db");
    auto old_tracks = upgraded.tracks();
    auto new_tracks = current.tracks();
    ASSERT_TRUE(old_tracks && new_tracks);
    ASSERT_EQ(old_tracks->size(), 1u);
    EXPECT_EQ(*old_tracks, *new_tracks);

    auto then = upgraded.change_stamp();
    ASSERT_TRUE(then.has_value()) << then.error().full();
    // The answer has two layers: the Result says whether the query worked, and the optional inside
    // it whether the changes can be given as track ids. An empty vector means that nothing
    // changed, which is not the same as an empty optional.
    auto none = upgraded.tracks_changed_since(*then);
    ASSERT_TRUE(none && *none);
    EXPECT_TRUE((*none)->empty());
    // These writes bypass the Library, so it can learn of them only through the database.
    RawDb db(dir.path() / "old.db");
    db.exec("UPDATE analysis SET bpm = 126");
    auto changed = upgraded.tracks_changed_since(*then);
    ASSERT_TRUE(changed && *changed);
    EXPECT_EQ(**changed, std::vector<std::int64_t>{1});
    testing::add_track(db, "/music/b.mp3");
    // A new track changes the list itself, so there is no answer in track ids, even though the
    // stamp is the same one that worked a moment ago. The call still succeeds.
    auto moved = upgraded.tracks_changed_since(*then);
    ASSERT_TRUE(moved.has_value());
    EXPECT_FALSE(moved->has_value());
    // A default-made stamp is treated in the same way: no error, but no list of ids either.
    auto unknown = upgraded.tracks_changed_since(Library::ChangeStamp{});
    ASSERT_TRUE(unknown.has_value());
    EXPECT_FALSE(unknown->has_value());
}

TEST(Schema, NewerOrNegativeVersionIsUsedAsItIs) {
    // Covers the current version, one above it and one below zero. None of them leads to a
    // migration, even though the file has none of the expected tables, so opening goes by the
    // number and not by the contents.
    for (const int version : {18, 20, -1}) {
        TempDir dir;
        const auto path = dir.path() / "library.db";
        {
            RawDb db(path);
            db.exec("CREATE TABLE other (x); PRAGMA user_version = " + std::to_string(version));
        }
        { Library library = testing::open_or_die(path); }
        RawDb db(path);
        EXPECT_EQ(db.scalar("PRAGMA user_version"), std::to_string(version));
        // Only the table made by hand may be there; any table or index created while opening would
        // show up in this list.
        EXPECT_EQ(db.rows("SELECT name FROM sqlite_schema"), "other");
    }
}

TEST(Schema, FailedMigrationStopsAtTheOneBefore) {
    TempDir dir;
    const auto path = dir.path() / "library.db";
    make_catalogue_at(path, 7);
    {
        RawDb db(path);
        db.exec("ALTER TABLE tracks ADD COLUMN flagged_at INTEGER");  // migration 8 adds it too
    }
    // Uses open directly because the failure is what is being tested. The message is SQLite's own
    // text.
    auto library = Library::open(path);
    ASSERT_FALSE(library.has_value());
    EXPECT_EQ(library.error().message(), "duplicate column name: flagged_at");
    RawDb db(path);
    // The version still matches the tables, so a later open would start again at migration 8.
    EXPECT_EQ(db.scalar("PRAGMA user_version"), "7");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pragma_table_info('tracks') WHERE name = 'flag'"),
              "0");  // migration 8 left nothing behind
}

TEST(Schema, OpenFailuresAreClearAndOverwriteNothing) {
    TempDir dir;
    const auto not_db = dir.path() / "notes.txt";
    // Must not be empty: SQLite takes a file of zero bytes for a new database and would open it
    // without complaint.
    const std::string content(4096, 'x');
    // The temporary stream is destroyed at the end of the statement, which writes out and closes
    // the file before the Library opens it.
    std::ofstream(not_db) << content;
    auto r = Library::open(not_db);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "file is not a database");
    std::ifstream in(not_db);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);

    std::ofstream(dir.path() / "plain") << "a file, not a folder";
    // The parent folders can't be created because a plain file is in the way. The reason is the
    // operating system's own wording, so only that part of the message is checked.
    auto blocked = Library::open(dir.path() / "plain/sub/library.db");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_NE(blocked.error().message().find("Not a directory"), std::string::npos)
        << blocked.error().message();
}

TEST(Schema, TwoConnectionsOpeningANewCatalogueAtOnceBothSucceed) {
    // Whether the opens really overlap is up to the scheduler, so several rounds give a clash more
    // chances to appear.
    for (int round = 0; round < 5; ++round) {
        TempDir dir;
        const auto path = dir.path() / "library.db";
        std::vector<Result<Library>> opened;
        // All the slots exist before the first thread starts, so the vector never moves while
        // threads hold references into it. Each begins as an error, so one that was never assigned
        // fails the check below.
        for (int i = 0; i < 4; ++i) opened.emplace_back(std::unexpected(Error("not run")));
        {
            // Each jthread joins when it is destroyed, so leaving this block waits for every open
            // to finish before the results are read. Each thread writes only to its own slot,
            // which needs no lock.
            std::vector<std::jthread> threads;
            for (auto& slot : opened) {
                threads.emplace_back([&slot, &path] { slot = Library::open(path); });
            }
        }
        for (const auto& r : opened) {
            EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().full());
        }
        RawDb db(path);
        EXPECT_EQ(db.scalar("PRAGMA user_version"), "18");
    }
}

TEST(Schema, DeletingRowsFollowsTheForeignKeyActions) {
    TempDir dir;
    const auto path = dir.path() / "library.db";
    { Library library = testing::open_or_die(path); }
    // Foreign key enforcement is set per connection in SQLite, so the actions tested here depend
    // on it being on for this one.
    RawDb db(path);
    const auto track = testing::add_track(db, "/m/a.mp3");
    const auto id = std::to_string(track);
    db.exec(
        "INSERT INTO analysis (track_id, version, duration, bpm, bpm_confidence, key, "
        "key_confidence, key_clarity, grid_stability, peaks, analyzed_at) VALUES (" +
        id + ", 3, 1, 1, 1, '1A', 1, 1, 1, x'00', 1)");
    db.exec("INSERT INTO cues VALUES (" + id + ", 1, 1.0)");
    db.exec("INSERT INTO track_tags VALUES (" + id + ", 'x')");
    db.exec("INSERT INTO detail_waveforms VALUES (" + id + ", 150, x'00', x'00')");
    db.exec("INSERT INTO track_embeddings VALUES (" + id +
            ", 'm', 1, x'00', x'00', NULL, NULL, 1)");
    db.exec("INSERT INTO track_styles VALUES (" + id + ", 'techno', 0, 0.5)");
    db.exec("INSERT INTO track_fingerprints VALUES (" + id + ", 1, x'00', 1)");
    db.exec("INSERT INTO crate_folders (name, created_at) VALUES ('f', 1)");
    // Folder 1 is the row inserted just before: the first row of an empty table gets id 1, and the
    // inserts below count on the same for the crate, the set and the recording.
    db.exec("INSERT INTO crates (name, created_at, folder_id) VALUES ('c', 1, 1)");
    db.exec("INSERT INTO crate_tracks (crate_id, track_id, position, added_at) VALUES (1, " + id +
            ", 0, 1)");
    db.exec("INSERT INTO saved_sets (name, crate_id, created_at) VALUES ('s', 1, 1)");
    db.exec("INSERT INTO saved_set_tracks VALUES (1, 0, " + id + ", NULL)");
    db.exec("INSERT INTO recording_folders (name) VALUES ('r')");
    db.exec("INSERT INTO recordings (path, recorded_at, folder_id) VALUES ('/r.wav', 1, 1)");
    db.exec(
        "INSERT INTO recording_tracks (recording_id, position, track_id, heard_from, "
        "heard_until) VALUES (1, 0, " +
        id + ", 10, 20)");

    db.exec("DELETE FROM tracks");
    // These tables describe or place a track and lose their rows with it, as their foreign keys on
    // tracks say CASCADE.
    for (const std::string table :
         {"analysis", "cues", "track_tags", "detail_waveforms", "track_embeddings", "track_styles",
          "track_fingerprints", "crate_tracks", "saved_set_tracks"}) {
        EXPECT_EQ(db.scalar("SELECT count(*) FROM " + table), "0") << table;
    }
    // What was heard in a recording outlasts the track: its key is SET NULL, so the row keeps its
    // times and loses only the link. The 10 and 20 read back as 10.0 and 20.0 because the columns
    // are REAL.
    EXPECT_EQ(db.rows("SELECT track_id, heard_from, heard_until FROM recording_tracks"),
              "NULL|10.0|20.0");

    // The folders go first, while the crate and the recording still refer to them; deleting the
    // crate then clears the link in the saved set without removing the set.
    db.exec("DELETE FROM crate_folders; DELETE FROM recording_folders; DELETE FROM crates");
    EXPECT_EQ(db.rows("SELECT name, crate_id FROM saved_sets"), "s|NULL");
    EXPECT_EQ(db.rows("SELECT path, folder_id FROM recordings"), "/r.wav|NULL");
}

}  // namespace
}  // namespace lumbra_library
