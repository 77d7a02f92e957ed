#pragma once
// Direct SQL on a catalogue file, for tests that arrange rows the catalogue's own calls would not
// write, or check what it wrote.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumbra_library::testing {

// A raw connection, open while the object lives; it waits out another connection's write.
class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA foreign_keys = ON");
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    sqlite3* get() const { return db_; }

    void exec(const std::string& sql) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
        sqlite3_free(message);
    }

    // The first column of the first row as text ("NULL" for NULL, "" for no row).
    std::string scalar(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        std::string out;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            out = text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // Every row, columns joined by "|", rows by "\n".
    std::string rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        std::string out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            if (!out.empty()) out += "\n";
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i) out += "|";
                const auto* text = sqlite3_column_text(stmt, i);
                out += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
        }
        sqlite3_finalize(stmt);
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

// A track row as sync would leave it; the size and mtime matter only to tests that compare them
// with a file.
struct TrackRow {
    std::optional<std::int64_t> id;  // none: the next free one
    std::string path;
    std::int64_t size = 5;
    std::int64_t mtime = 1;
    std::string title = "T";
    std::string artist = "A";
    std::int64_t added_at = 1;
};

// Inserts `row` and returns its id.
inline std::int64_t insert_track(RawDb& db, const TrackRow& row) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(),
                                 "INSERT INTO tracks (id, path, size, mtime, fingerprint, title, "
                                 "artist, added_at) VALUES (?1, ?2, ?3, ?4, 'f', ?5, ?6, ?7)",
                                 -1, &stmt, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.get());
    if (row.id) {
        sqlite3_bind_int64(stmt, 1, *row.id);
    } else {
        sqlite3_bind_null(stmt, 1);
    }
    sqlite3_bind_text(stmt, 2, row.path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 3, row.size);
    sqlite3_bind_int64(stmt, 4, row.mtime);
    sqlite3_bind_text(stmt, 5, row.title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 6, row.artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 7, row.added_at);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << row.path << ": " << sqlite3_errmsg(db.get());
    sqlite3_finalize(stmt);
    return sqlite3_last_insert_rowid(db.get());
}

// The same on a connection of its own, for a test that holds none.
inline std::int64_t insert_track(const std::filesystem::path& db, const TrackRow& row) {
    RawDb raw(db);
    return insert_track(raw, row);
}

}  // namespace lumbra_library::testing
