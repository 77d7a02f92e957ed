#include "schema.hpp"

#include <array>
#include <string>

#include "lumbra_library/versions.hpp"
#include "sqlite.hpp"

namespace lumbra_library::schema {
namespace {

// Entry n - 1 takes a database from version n - 1 to n. Append new steps and raise SCHEMA_VERSION
// with them: databases past a step never run it again, so an edit to an old entry would reach only
// databases that have yet to run it. Too many entries for SCHEMA_VERSION fail to compile, but too
// few leave null pointers at the end. Each entry must close its last statement with a semicolon,
// because migrate appends another one. A NOT NULL column added to an existing table needs a
// non-null default, as archived has in step 7.
constexpr std::array<const char*, SCHEMA_VERSION> kMigrations = {
    // 1
    R"(CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE tracks (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    size INTEGER NOT NULL,
    mtime INTEGER NOT NULL,
    fingerprint TEXT NOT NULL,
    title TEXT NOT NULL,
    artist TEXT NOT NULL DEFAULT '',
    genre TEXT,
    comment TEXT,
    tag_bpm REAL,
    tag_key TEXT,
    missing INTEGER NOT NULL DEFAULT 0,
    added_at INTEGER NOT NULL
);
CREATE INDEX tracks_fingerprint ON tracks (fingerprint);
CREATE TABLE analysis (
    track_id INTEGER PRIMARY KEY REFERENCES tracks (id) ON DELETE CASCADE,
    version INTEGER NOT NULL,
    duration REAL NOT NULL,
    bpm REAL NOT NULL,
    bpm_confidence REAL NOT NULL,
    key TEXT NOT NULL,
    key_confidence REAL NOT NULL,
    key_clarity REAL NOT NULL,
    grid_stability REAL NOT NULL,
    first_downbeat REAL,
    lufs REAL,
    peaks BLOB NOT NULL,
    analyzed_at INTEGER NOT NULL
);
CREATE TABLE crates (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    source_path TEXT UNIQUE,
    created_at INTEGER NOT NULL
);
CREATE TABLE crate_sections (
    id INTEGER PRIMARY KEY,
    crate_id INTEGER NOT NULL REFERENCES crates (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    position INTEGER NOT NULL,
    source_path TEXT UNIQUE
);
CREATE TABLE crate_tracks (
    crate_id INTEGER NOT NULL REFERENCES crates (id) ON DELETE CASCADE,
    section_id INTEGER REFERENCES crate_sections (id) ON DELETE SET NULL,
    track_id INTEGER NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'pinned',
    added_at INTEGER NOT NULL,
    PRIMARY KEY (crate_id, track_id)
);)",
    // 2
    R"(CREATE TABLE cues (
    track_id INTEGER NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
    slot INTEGER NOT NULL CHECK (slot BETWEEN 1 AND 4),
    position REAL NOT NULL,
    PRIMARY KEY (track_id, slot)
);)",
    // 3
    "ALTER TABLE analysis ADD COLUMN envelope BLOB;",
    // 4
    "ALTER TABLE tracks ADD COLUMN notes TEXT;",
    // 5
    R"(CREATE TABLE track_tags (
    track_id INTEGER NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
    tag TEXT NOT NULL,
    PRIMARY KEY (track_id, tag)
) WITHOUT ROWID;)",
    // 6
    R"(ALTER TABLE analysis ADD COLUMN brightness REAL;
ALTER TABLE analysis ADD COLUMN onset_rate REAL;)",
    // 7
    R"(CREATE TABLE crate_folders (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
ALTER TABLE crates ADD COLUMN folder_id INTEGER REFERENCES crate_folders (id) ON DELETE SET NULL;
ALTER TABLE crates ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;
CREATE TABLE ignored_set_folders (
    source_path TEXT PRIMARY KEY
) WITHOUT ROWID;)",
    // 8
    R"(ALTER TABLE tracks ADD COLUMN flag TEXT;
ALTER TABLE tracks ADD COLUMN flagged_at INTEGER;)",
    // 9
    R"(CREATE TABLE detail_waveforms (
    track_id INTEGER PRIMARY KEY REFERENCES tracks (id) ON DELETE CASCADE,
    per_second INTEGER NOT NULL,
    peaks BLOB NOT NULL,
    envelope BLOB NOT NULL
);)",
    // 10
    "ALTER TABLE analysis ADD COLUMN cutoff_hz REAL;",
    // 11
    R"(ALTER TABLE tracks ADD COLUMN played_at INTEGER;
ALTER TABLE tracks ADD COLUMN cleared_at INTEGER;
ALTER TABLE tracks ADD COLUMN rating INTEGER;)",
    // 12
    R"(CREATE TABLE track_embeddings (
    track_id INTEGER NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
    model TEXT NOT NULL,
    version INTEGER NOT NULL,
    vector BLOB NOT NULL,
    styles BLOB NOT NULL,
    bright REAL,
    arousal REAL,
    computed_at INTEGER NOT NULL,
    PRIMARY KEY (track_id, model)
) WITHOUT ROWID;
CREATE TABLE track_styles (
    track_id INTEGER NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
    style TEXT NOT NULL,
    rank INTEGER NOT NULL,
    prob REAL NOT NULL,
    PRIMARY KEY (track_id, style)
) WITHOUT ROWID;
CREATE INDEX track_styles_style ON track_styles (style);)",
    // 13
    R"(CREATE TABLE track_fingerprints (
    track_id INTEGER PRIMARY KEY REFERENCES tracks (id) ON DELETE CASCADE,
    version INTEGER NOT NULL,
    landmarks BLOB NOT NULL,
    computed_at INTEGER NOT NULL
);
CREATE TABLE recordings (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    duration REAL,
    recorded_at INTEGER NOT NULL,
    matched_at INTEGER
);
CREATE TABLE recording_tracks (
    recording_id INTEGER NOT NULL REFERENCES recordings (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    track_id INTEGER REFERENCES tracks (id) ON DELETE SET NULL,
    heard_from REAL NOT NULL,
    heard_until REAL NOT NULL,
    leads_from REAL,
    rate REAL,
    track_at REAL,
    votes INTEGER,
    PRIMARY KEY (recording_id, position)
) WITHOUT ROWID;)",
    // 14
    R"(CREATE TABLE recording_folders (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL
);
ALTER TABLE recordings ADD COLUMN folder_id INTEGER REFERENCES recording_folders (id) ON DELETE SET NULL;
ALTER TABLE recordings ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;)",
    // 15
    R"(ALTER TABLE crate_tracks ADD COLUMN timeline_pos INTEGER;
ALTER TABLE crate_tracks ADD COLUMN mix_bars REAL;)",
    // 16
    R"(CREATE TABLE saved_sets (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    crate_id INTEGER REFERENCES crates (id) ON DELETE SET NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE saved_set_tracks (
    set_id INTEGER NOT NULL REFERENCES saved_sets (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    track_id INTEGER NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
    mix_bars REAL,
    PRIMARY KEY (set_id, position)
) WITHOUT ROWID;)",
    // 17: the track list's columns of both, so that reading the list walks neither the
    // waveforms nor the vectors that lie before some of them in each row.
    R"(CREATE INDEX analysis_list ON analysis (track_id, version, duration, bpm, bpm_confidence,
    key, key_confidence, lufs, brightness, onset_rate, cutoff_hz, first_downbeat);
CREATE INDEX track_embeddings_timbre ON track_embeddings (track_id, model, version, bright,
    arousal);)",
    // 18: which tracks' listed values changed, whoever wrote them. Each insert, update or delete
    // of a listed column stamps its track with a number above every earlier stamp (`latest`, the
    // last one given); a track that comes, goes or moves in the list's order (id, path, added_at)
    // stamps the list too (`list`). A reader that kept the list at some stamp reads again only
    // the tracks stamped since. An upsert, not INSERT OR REPLACE: the conflict clause of a
    // statement that fires a trigger (an INSERT OR IGNORE) stands for the trigger's own.
    R"(CREATE TABLE track_stamps (
    track_id INTEGER PRIMARY KEY,
    stamp INTEGER NOT NULL
);
CREATE TABLE track_stamp_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    latest INTEGER NOT NULL,
    list INTEGER NOT NULL
);
INSERT INTO track_stamp_state VALUES (1, 0, 0);
CREATE TRIGGER tracks_stamp_insert AFTER INSERT ON tracks BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT NEW.id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
    UPDATE track_stamp_state SET list = latest;
END;
CREATE TRIGGER tracks_stamp_delete AFTER DELETE ON tracks BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT OLD.id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
    UPDATE track_stamp_state SET list = latest;
END;
CREATE TRIGGER tracks_stamp_update AFTER UPDATE OF id, path, size, title, artist, genre,
        comment, tag_bpm, tag_key, notes, missing, flag, played_at, cleared_at, rating,
        added_at ON tracks BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT NEW.id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
    INSERT INTO track_stamps SELECT OLD.id, latest FROM track_stamp_state
        WHERE OLD.id <> NEW.id
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
    UPDATE track_stamp_state SET list = latest
        WHERE NEW.id <> OLD.id OR NEW.path <> OLD.path OR NEW.added_at <> OLD.added_at;
END;
CREATE TRIGGER analysis_stamp_insert AFTER INSERT ON analysis BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT NEW.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER analysis_stamp_delete AFTER DELETE ON analysis BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT OLD.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER analysis_stamp_update AFTER UPDATE OF track_id, version, duration, bpm,
        bpm_confidence, key, key_confidence, lufs, brightness, onset_rate, cutoff_hz,
        first_downbeat ON analysis BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT NEW.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
    INSERT INTO track_stamps SELECT OLD.track_id, latest FROM track_stamp_state
        WHERE OLD.track_id <> NEW.track_id
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER track_tags_stamp_insert AFTER INSERT ON track_tags BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT NEW.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER track_tags_stamp_delete AFTER DELETE ON track_tags BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT OLD.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER track_tags_stamp_update AFTER UPDATE ON track_tags BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT NEW.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
    INSERT INTO track_stamps SELECT OLD.track_id, latest FROM track_stamp_state
        WHERE OLD.track_id <> NEW.track_id
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER track_styles_stamp_insert AFTER INSERT ON track_styles BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT NEW.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER track_styles_stamp_delete AFTER DELETE ON track_styles BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT OLD.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER track_styles_stamp_update AFTER UPDATE ON track_styles BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT NEW.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
    INSERT INTO track_stamps SELECT OLD.track_id, latest FROM track_stamp_state
        WHERE OLD.track_id <> NEW.track_id
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER track_embeddings_stamp_insert AFTER INSERT ON track_embeddings BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT NEW.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER track_embeddings_stamp_delete AFTER DELETE ON track_embeddings BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT OLD.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;
CREATE TRIGGER track_embeddings_stamp_update AFTER UPDATE OF track_id, model, version, bright,
        arousal ON track_embeddings BEGIN
    UPDATE track_stamp_state SET latest = latest + 1;
    INSERT INTO track_stamps SELECT NEW.track_id, latest FROM track_stamp_state WHERE true
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
    INSERT INTO track_stamps SELECT OLD.track_id, latest FROM track_stamp_state
        WHERE OLD.track_id <> NEW.track_id
        ON CONFLICT (track_id) DO UPDATE SET stamp = excluded.stamp;
END;)",
};

// Reads the schema version from the database header. SQLite reports 0 for a database that never
// had it set, so a new, empty file starts at step 1. Inside a transaction it gives the value as
// that transaction sees it, which migrate relies on for its second check.
lumbra_common::Result<std::int64_t> user_version(sqlite3* db) {
    auto q = sql::prepare(db, "PRAGMA user_version");
    if (!q) return std::unexpected(q.error());
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    return q->i64(0);
}

// Equal and newer versions both count as current, so a database written by a newer program is left
// as it is. With SCHEMA_VERSION at 18, versions 18 and 19 give true and 17 gives false, while -1
// turns into the largest 64-bit value and gives true. That also keeps a negative version out of
// the loop in migrate, where it would lead to an index below the start of the array.
bool is_current(std::int64_t version) {
    // Taken as unsigned, so a negative (foreign or damaged) version counts as newer.
    return static_cast<std::uint64_t>(version) >= static_cast<std::uint64_t>(SCHEMA_VERSION);
}

}  // namespace

// Gives a view of the static array, valid for the whole run of the program. Index 0 holds the step
// that leads to version 1.
std::span<const char* const> migrations() {
    return kMigrations;
}

// Applies the missing steps in ascending order: a database at version 15 with SCHEMA_VERSION at 18
// runs steps 16, 17 and 18 in three transactions. If step 17 fails, the error is returned and the
// database stays at 16, since that step was already committed. A later call then begins with 17.
// The caller must not have a transaction open on this connection, as SQLite doesn't nest BEGIN.
lumbra_common::Result<void> migrate(sqlite3* db) {
    auto version = user_version(db);
    if (!version) return std::unexpected(version.error());
    // Decided from a plain read before any transaction is begun, so opening an up-to-date database
    // doesn't wait for another writer.
    if (is_current(*version)) return {};

    for (std::int64_t i = *version + 1; i <= SCHEMA_VERSION; ++i) {
        // Begun anew for every step, and before the version is read again: with the write lock
        // held, no other process can change the version between that check and the step. A return
        // without commit rolls the step back when tx is destroyed.
        auto tx = sql::Transaction::begin(db);
        if (!tx) return std::unexpected(tx.error());
        // Another process may have migrated while this one waited for the write lock.
        auto now = user_version(db);
        if (!now) return std::unexpected(now.error());
        // Step i is already in place, and running it twice would fail on a table or column that
        // exists. Suppose this process read 15 and waited at i = 16 while another one committed
        // 16: now is 16, so the loop moves on to 17. Past this check the version is exactly i - 1,
        // because every earlier turn either committed its own step or found it done.
        if (*now >= i) {
            // The other process finished all the steps, or went beyond them. Nothing was written
            // here, so this commit merely ends the transaction.
            if (is_current(*now)) return tx->commit();
            continue;  // the rolled-back empty transaction changed nothing
        }
        const std::string batch = std::string(kMigrations[static_cast<std::size_t>(i - 1)]) +
                                  " PRAGMA user_version = " + std::to_string(i) + ";";
        // A failure in any statement of the batch returns before the commit, so statements of the
        // same step that had already run are undone too and the version stays at i - 1.
        if (auto r = sql::exec(db, batch); !r) return r;
        // Has to succeed before the next turn, which begins a new transaction on the same
        // connection and counts on version i being stored.
        if (auto r = tx->commit(); !r) return r;
    }
    // Reached only once the last step has been committed by this call; the cases where another
    // process did that work return inside the loop.
    return {};
}

}  // namespace lumbra_library::schema
