#pragma once
// Helpers for catalogue tests: a fresh folder per test and direct SQL on the file.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "lumbra_common_testing/scoped_env.hpp"
#include "lumbra_common_testing/temp_dir.hpp"
#include "lumbra_library/library.hpp"

namespace lumbra_library::testing {

using lumbra_common::testing::ScopedEnv;
using lumbra_common::testing::TempDir;

// A raw connection for arranging rows and checking what the catalogue wrote.
class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA foreign_keys = ON");
    }
    ~RawDb() { sqlite3_close_v2(db_); }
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

inline Library open_or_die(const std::filesystem::path& path) {
    auto library = Library::open(path);
    if (!library) {
        ADD_FAILURE() << "open " << path << ": " << library.error().full();
        std::abort();
    }
    return std::move(*library);
}

// Inserts a track row and returns its id.
inline std::int64_t add_track(RawDb& db, const std::string& path, std::int64_t added_at = 1,
                              const std::string& title = "t") {
    db.exec("INSERT INTO tracks (path, size, mtime, fingerprint, title, added_at) VALUES ('" +
            path + "', 10, 0, 'f', '" + title + "', " + std::to_string(added_at) + ")");
    return sqlite3_last_insert_rowid(db.get());
}

}  // namespace lumbra_library::testing
