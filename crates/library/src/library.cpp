#include "lumbra_library/library.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "lumbra_common/paths.hpp"
#include "lumbra_common/text.hpp"
#include "root_prefix.hpp"
#include "schema.hpp"
#include "sqlite.hpp"

namespace lumbra_library {
namespace {

constexpr std::size_t kStatementCacheCapacity = 16;
constexpr const char* kRootKey = "root";
constexpr int kBusyTimeoutMs = 5000;

// Write-ahead log, foreign keys and a 5 s wait on locks. Switching a new file to WAL needs the
// file to itself, and SQLite answers "database is locked" at once (without its busy handler)
// while another process is opening the same new catalogue, so that switch is retried for the
// length of the busy timeout.
Result<void> set_up_connection(sqlite3* db) {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        auto r = sql::exec(db, "PRAGMA journal_mode = WAL;");
        if (r || (sqlite3_errcode(db) & 0xff) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() >= deadline) {
            if (!r) return r;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return sql::exec(db,
                     "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; "
                     "PRAGMA busy_timeout = 5000;");
}

}  // namespace

std::filesystem::path default_root() {
    return lumbra_common::home_dir() / "Music/vux-crates";
}

std::filesystem::path default_db_path() {
    return lumbra_common::app_support_dir() / "library.db";
}

Library::Library(std::filesystem::path path, sqlite3* db)
    : path_(std::move(path)),
      db_(db),
      cache_(std::make_unique<sql::StatementCache>(kStatementCacheCapacity)) {}

Library::Library(Library&& other) noexcept
    : path_(std::move(other.path_)),
      db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      similarity_cache_(std::move(other.similarity_cache_)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        cache_.reset();
        if (db_) sqlite3_close_v2(db_);
        path_ = std::move(other.path_);
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
        similarity_cache_ = std::move(other.similarity_cache_);
    }
    return *this;
}

Library::~Library() {
    cache_.reset();  // finalise the cached statements before the connection closes
    if (db_) sqlite3_close_v2(db_);
}

Result<Library> Library::open(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            return std::unexpected(Error("create " + lumbra_common::path_text(path.parent_path()) +
                                         ": " + ec.message()));
        }
    }
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        Error error = db ? sql::error_of(db) : Error("out of memory");
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    Library library(path, db);
    if (auto r = set_up_connection(db); !r) return std::unexpected(r.error());
    if (auto r = schema::migrate(db); !r) return std::unexpected(r.error());
    return library;
}

Result<sql::Query> Library::query(std::string_view text) {
    return cache_->prepare(db_, text);
}

Result<sql::Query> Library::query_uncached(std::string_view text) {
    auto statement = sql::compile(db_, text);
    if (!statement) return std::unexpected(statement.error());
    return sql::Query(std::move(*statement));
}

Result<sql::Transaction> Library::begin_write() {
    return sql::Transaction::begin(db_);
}

Result<std::optional<std::filesystem::path>> Library::root() {
    auto q = query("SELECT value FROM settings WHERE key = ?1");
    if (!q) return std::unexpected(q.error());
    q->bind(1, kRootKey);
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::filesystem::path>();
    auto value = q->text(0);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::filesystem::path>(std::move(*value));
}

Result<void> Library::set_root(const std::filesystem::path& root) {
    auto q = query(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!q) return std::unexpected(q.error());
    return q->bind(1, kRootKey).bind(2, lumbra_common::path_text(root)).run();
}

Result<std::optional<std::filesystem::path>> Library::root_or_default() {
    auto stored = root();
    if (!stored || *stored) return stored;
    const auto fallback = default_root();
    std::error_code ec;
    if (!std::filesystem::is_directory(fallback, ec)) {
        return std::optional<std::filesystem::path>();
    }
    if (auto r = set_root(fallback); !r) return std::unexpected(r.error());
    return std::optional<std::filesystem::path>(fallback);
}

Result<void> Library::require(Row row, std::int64_t id) {
    struct Named {
        const char* sql;
        const char* name;
    };
    const Named named = [row]() -> Named {
        switch (row) {
            case Row::track:
                return {"SELECT 1 FROM tracks WHERE id = ?1", "track"};
            case Row::crate:
                return {"SELECT 1 FROM crates WHERE id = ?1", "crate"};
            case Row::folder:
                return {"SELECT 1 FROM crate_folders WHERE id = ?1", "folder"};
            case Row::section:
                return {"SELECT 1 FROM crate_sections WHERE id = ?1", "section"};
            case Row::saved_set:
                return {"SELECT 1 FROM saved_sets WHERE id = ?1", "saved set"};
            case Row::recording:
                return {"SELECT 1 FROM recordings WHERE id = ?1", "recording"};
            case Row::recording_folder:
                return {"SELECT 1 FROM recording_folders WHERE id = ?1", "recording folder"};
        }
        return {"SELECT 1 WHERE 0 = ?1", "row"};
    }();
    auto q = query(named.sql);
    if (!q) return std::unexpected(q.error());
    q->bind(1, id);
    auto found = q->step();
    if (!found) return std::unexpected(found.error());
    if (!*found)
        return lumbra_common::fail("no " + std::string(named.name) + " " + std::to_string(id));
    return {};
}

Result<void> Library::require_tracks(const std::vector<TimelineClip>& clips) {
    for (const auto& clip : clips) {
        if (auto r = require(Row::track, clip.track_id); !r) return r;
    }
    return {};
}

Result<WorkList> Library::under_root(Result<WorkList> list) {
    if (!list) return list;
    auto stored = root();
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return list;
    const std::string prefix = root_prefix(**stored);
    std::erase_if(*list, [&](const auto& entry) { return !entry.second.starts_with(prefix); });
    return list;
}

Result<std::optional<std::vector<std::int64_t>>> Library::tracks_changed_since(
    const ChangeStamp& then) {
    using Changed = std::optional<std::vector<std::int64_t>>;
    if (then.tracks < 0) return Changed();
    sql::ReadSnapshot snapshot(db_);
    if (auto r = snapshot.begin(); !r) return std::unexpected(r.error());
    auto list = query("SELECT list FROM track_stamp_state");
    if (!list) return std::unexpected(list.error());
    auto moved = list->row<std::int64_t>();
    if (!moved) return std::unexpected(moved.error());
    if (!*moved || std::get<0>(**moved) > then.tracks) return Changed();
    // A scan of one small row per track, in id order: an index on the stamps would cost every
    // write more than this scan costs the reader.
    auto q = query("SELECT track_id FROM track_stamps WHERE stamp > ?1 ORDER BY track_id");
    if (!q) return std::unexpected(q.error());
    q->bind(1, then.tracks);
    std::vector<std::int64_t> ids;
    for (;;) {
        auto row = q->row<std::int64_t>();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        ids.push_back(std::get<0>(**row));
    }
    return Changed(std::move(ids));
}

Result<std::int64_t> Library::data_version() {
    auto q = query("PRAGMA data_version");
    if (!q) return std::unexpected(q.error());
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    return q->i64(0);
}

Result<Library::ChangeStamp> Library::change_stamp() {
    auto version = data_version();
    if (!version) return std::unexpected(version.error());
    auto q = query("SELECT latest FROM track_stamp_state");
    if (!q) return std::unexpected(q.error());
    auto row = q->row<std::int64_t>();
    if (!row) return std::unexpected(row.error());
    if (!*row) return lumbra_common::fail("no track stamp");
    return ChangeStamp{*version, sqlite3_total_changes64(db_), std::get<0>(**row)};
}

}  // namespace lumbra_library
