// The similarity search: which tracks sound like a given one, by the cosine of their centred
// embedding vectors.
//
// Reading and centring every stored vector costs about a second on a large catalogue, and the
// page searches on every selection while holding the catalogue lock, so the vectors are kept
// (SimilarityCache) and brought up to date when the catalogue changes:
// - nothing written since the last call: the cache serves as it is;
// - only this connection wrote, and its change hook saw nothing the search reads (a rating, a
//   tag, a setting): the cache serves as it is;
// - otherwise the small columns of every row (id, key, when the vector was computed, its
//   length) are read and compared with the cache, and only new or changed vectors are read.
//   When any vector came, went or changed, the mean and every unit vector are redone from the
//   vectors in memory, which is far cheaper than reading them again, by the next search that
//   finds its track (the unit vectors are summed with the query as they are made).
// The refreshed search reproduces the fresh one exactly: the same rows in the same read order,
// the same mean, the same sums.

// The change hook is part of the system library's build (Debian enables it) but its declaration
// is only visible with SQLITE_ENABLE_PREUPDATE_HOOK, which the library's CMake target defines for
// every source (a unity build may include <sqlite3.h> before this file). The hook is the
// connection's only one: nothing else in the catalogue registers one, and a hook found replaced
// is no longer trusted.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "f32_blob.hpp"
#include "lumbra_library/library.hpp"
#include "similarity_cache.hpp"
#include "sqlite.hpp"

namespace lumbra_library {

namespace {

// Both statements read the same join under the same filter, so SQLite walks the rows in the same
// order for both (a scan of the embeddings table in key order, each looking up its track). The
// table is named by its key's index: SQLite would otherwise walk the track list's thin index and
// look each row up again from it, several times slower.
#define LUMBRA_EMBEDDINGS_BY_KEY "track_embeddings e INDEXED BY sqlite_autoindex_track_embeddings_1"
constexpr const char* kRowsSql =
    "SELECT t.id, lower(t.artist) || '|' || lower(t.title), e.vector, e.computed_at, "
    "length(e.vector) FROM " LUMBRA_EMBEDDINGS_BY_KEY
    " JOIN tracks t ON t.id = e.track_id\n"
    "    WHERE e.model = ?1 AND e.version = ?2 AND t.missing = 0";
constexpr const char* kStateSql =
    "SELECT t.id, t.artist || '|' || t.title, e.computed_at, length(e.vector) "
    "FROM " LUMBRA_EMBEDDINGS_BY_KEY
    " JOIN tracks t ON t.id = e.track_id\n"
    "    WHERE e.model = ?1 AND e.version = ?2 AND t.missing = 0";
#undef LUMBRA_EMBEDDINGS_BY_KEY
constexpr const char* kVectorSql =
    "SELECT vector FROM track_embeddings WHERE track_id = ?1 AND model = ?2";

// `computed_at` is whole seconds, taken before the storing transaction waits for the write lock:
// a vector rewritten within the same second as the one cached (or stored with a clock behind)
// keeps its `computed_at`. Rows this recent are therefore read again and compared value by
// value on every refresh; this is longer than the write lock's busy timeout.
constexpr std::int64_t kUnsettledSeconds = 10;

bool same_value(sqlite3_value* a, sqlite3_value* b) {
    const int type = sqlite3_value_type(a);
    if (type != sqlite3_value_type(b)) return false;
    switch (type) {
        case SQLITE_NULL:
            return true;
        case SQLITE_INTEGER:
            return sqlite3_value_int64(a) == sqlite3_value_int64(b);
        case SQLITE_FLOAT: {
            const double x = sqlite3_value_double(a), y = sqlite3_value_double(b);
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default: {
            const void* x = sqlite3_value_blob(a);
            const int nx = sqlite3_value_bytes(a);
            const void* y = sqlite3_value_blob(b);
            const int ny = sqlite3_value_bytes(b);
            return nx == ny && (nx == 0 || std::memcmp(x, y, static_cast<std::size_t>(nx)) == 0);
        }
    }
}

bool column_changed(sqlite3* db, int column) {
    if (column < 0) return true;
    sqlite3_value* before = nullptr;
    sqlite3_value* after = nullptr;
    if (sqlite3_preupdate_old(db, column, &before) != SQLITE_OK ||
        sqlite3_preupdate_new(db, column, &after) != SQLITE_OK || !before || !after) {
        return true;
    }
    return !same_value(before, after);
}

// Called by SQLite before each row this connection inserts, updates or deletes (cascades
// included). Only the embeddings and the track columns the search reads matter.
void on_change(void* context, sqlite3* db, int op, const char* schema, const char* table,
               sqlite3_int64 old_key, sqlite3_int64 new_key) {
    auto& cache = *static_cast<SimilarityCache*>(context);
    auto& own = cache.own_writes;
    ++own.changes;
    if (own.relevant || std::strcmp(schema, "main") != 0) return;
    if (std::strcmp(table, "track_embeddings") == 0) {
        own.relevant = true;
    } else if (std::strcmp(table, "tracks") == 0) {
        own.relevant =
            op != SQLITE_UPDATE || old_key != new_key || column_changed(db, cache.hook.artist) ||
            column_changed(db, cache.hook.title) || column_changed(db, cache.hook.missing);
    }
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A read transaction: the state query and the vector reads that follow it see one snapshot of
// the catalogue, so a commit landing in between cannot mix two states. Inside a transaction the
// caller already holds, that one serves.
class Snapshot {
  public:
    static Result<Snapshot> begin(sqlite3* db) {
        if (!sqlite3_get_autocommit(db)) return Snapshot(nullptr);
        if (auto r = sql::exec(db, "BEGIN"); !r) return std::unexpected(r.error());
        return Snapshot(db);
    }
    Snapshot(Snapshot&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Snapshot& operator=(Snapshot&&) = delete;
    ~Snapshot() {
        // Nothing was written: ending the read cannot fail in a way that matters.
        if (db_ && !sqlite3_get_autocommit(db_)) (void)sql::exec(db_, "ROLLBACK");
    }

  private:
    explicit Snapshot(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// Every row with its vector, in read order; the unit vectors are left to the caller.
Result<void> fill(sql::Query& q, SimilarityCache& cache) {
    for (;;) {
        auto row = q.row<std::int64_t, std::string, std::vector<std::uint8_t>, std::int64_t,
                         std::int64_t>();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto& [id, key, stored, computed_at, bytes] = **row;
        SimilarityCache::Row r;
        r.id = id;
        r.key = std::move(key);
        r.computed_at = computed_at;
        const std::vector<float> values = blob::to_floats(stored);
        cache.set_values(r, values.data(), values.size());
        r.bytes = bytes;
        cache.rows.push_back(std::move(r));
    }
    return {};
}

// The key as the rows statement's lower() makes it: SQLite's built-in lower() changes only the
// ASCII capitals, and "|" is no letter, so folding the joined text gives the same bytes.
void fold_ascii(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// Brings `cache`'s rows up to date with the catalogue, reading only the vectors that are new or
// changed. True when the unit vectors must be redone. On failure the cache is left half done and
// must be dropped.
template <class Prepare>
Result<bool> refresh(sqlite3* db, Prepare& query, SimilarityCache& cache) {
    auto snapshot = Snapshot::begin(db);
    if (!snapshot) return std::unexpected(snapshot.error());
    const std::int64_t settled_before = now_seconds() - kUnsettledSeconds;

    // Rows are matched to the cached ones by id. The read order is that of the embeddings' key,
    // so the ids are normally ascending and found by bisection; else by a table.
    auto& before = cache.rows;
    const bool ascending = std::is_sorted(before.begin(), before.end(),
                                          [](const auto& a, const auto& b) { return a.id < b.id; });
    std::unordered_map<std::int64_t, std::size_t> index;
    if (!ascending) {
        index.reserve(before.size());
        for (std::size_t i = 0; i < before.size(); ++i) index.emplace(before[i].id, i);
    }
    const auto find = [&](std::int64_t id) -> std::optional<std::size_t> {
        if (ascending) {
            const auto it =
                std::lower_bound(before.begin(), before.end(), id,
                                 [](const auto& row, std::int64_t v) { return row.id < v; });
            if (it != before.end() && it->id == id)
                return static_cast<std::size_t>(it - before.begin());
            return std::nullopt;
        }
        const auto it = index.find(id);
        return it == index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    };

    std::vector<std::uint8_t> kept(before.size(), 0);
    std::vector<SimilarityCache::Row> rows;
    rows.reserve(before.size() + 16);
    // The mean and the unit vectors stay valid only while the same vectors are read in the
    // same order.
    bool moved = false;
    auto q = query(kStateSql);
    if (!q) return std::unexpected(q.error());
    q->bind(1, EMBED_MODEL).bind(2, EMBED_VERSION);
    for (;;) {
        auto state = q->template row<std::int64_t, std::string, std::int64_t, std::int64_t>();
        if (!state) return std::unexpected(state.error());
        if (!*state) break;
        auto& [id, key, computed_at, bytes] = **state;
        fold_ascii(key);

        SimilarityCache::Row row;
        bool read = true;
        if (const auto at = find(id); at && !kept[*at]) {
            row = std::move(before[*at]);
            kept[*at] = 1;
            moved = moved || *at != rows.size();
            read = row.computed_at != computed_at || row.bytes != bytes ||
                   computed_at >= settled_before;
        } else {
            row.id = id;
            moved = true;
        }
        if (row.key != key) row.key = std::move(key);
        if (read) {
            auto v = query(kVectorSql);
            if (!v) return std::unexpected(v.error());
            v->bind(1, id).bind(2, EMBED_MODEL);
            auto found = v->template row<std::vector<std::uint8_t>>();
            if (!found) return std::unexpected(found.error());
            if (!*found) return std::unexpected(Error("embedding row vanished during a read"));
            const std::vector<float> values = blob::to_floats(std::get<0>(**found));
            if (!cache.holds(row, values.data(), values.size()) || row.bytes != bytes) {
                cache.set_values(row, values.data(), values.size());
                moved = true;
            }
            row.computed_at = computed_at;
            row.bytes = bytes;
        }
        rows.push_back(std::move(row));
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!kept[i]) {
            cache.release(before[i]);
            moved = true;
        }
    }
    cache.rows = std::move(rows);
    return moved;
}

// Registers the change hook of `cache` on the connection, after finding the track columns it
// compares.
template <class Prepare>
Result<void> register_hook(sqlite3* db, Prepare& query, SimilarityCache& cache) {
    auto q = query(
        "SELECT name, cid FROM pragma_table_info('tracks') "
        "WHERE name IN ('artist', 'title', 'missing')");
    if (!q) return std::unexpected(q.error());
    for (;;) {
        auto row = q->template row<std::string, std::int64_t>();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const auto& [name, cid] = **row;
        int& column = name == "artist"  ? cache.hook.artist
                      : name == "title" ? cache.hook.title
                                        : cache.hook.missing;
        column = static_cast<int>(cid);
    }
    sqlite3_preupdate_hook(db, on_change, &cache);
    cache.hook.registered = true;
    return {};
}

}  // namespace

std::vector<float> centre_unit(const std::vector<float>& v, const std::vector<float>& mean) {
    const std::size_t n = std::min(v.size(), mean.size());
    std::vector<float> out(n);
    float s = -0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = v[i] - mean[i];
        s += out[i] * out[i];
    }
    if (s > 0.0f) {
        const float norm = std::sqrt(s);
        for (float& x : out) x = x / norm;
    }
    return out;
}

Result<std::vector<Similar>> Library::similar_tracks(std::int64_t track_id, std::size_t limit) {
    auto prepare = [this](std::string_view sql) { return query(sql); };
    const auto drop = [this] {
        if (similarity_cache_ && similarity_cache_->hook.registered) {
            sqlite3_preupdate_hook(db_, nullptr, nullptr);
        }
        similarity_cache_.reset();
    };
    // The data version and the change count are read before the rows: a commit in between only
    // makes the next call look again, never keeps rows older than the state they are stored
    // with.
    auto version = data_version();
    if (!version) return std::unexpected(version.error());
    const std::int64_t changes = sqlite3_total_changes64(db_);

    if (!similarity_cache_) {
        auto q = query(kRowsSql);
        if (!q) return std::unexpected(q.error());
        q->bind(1, EMBED_MODEL).bind(2, EMBED_VERSION);
        similarity_cache_ = std::make_shared<SimilarityCache>();
        if (auto r = fill(*q, *similarity_cache_); !r) {
            drop();
            return std::unexpected(r.error());
        }
        similarity_cache_->stale_units = true;
    } else if (*version != similarity_cache_->data_version ||
               changes != similarity_cache_->total_changes) {
        // This connection's own writes are known from the change hook, if it is still ours and
        // saw every change SQLite counted (a table emptied in one step is counted, not hooked).
        auto& cache = *similarity_cache_;
        const bool hooked =
            cache.hook.registered && sqlite3_preupdate_hook(db_, on_change, &cache) == &cache;
        const bool untouched = hooked && *version == cache.data_version &&
                               !cache.own_writes.relevant &&
                               cache.own_writes.changes >= changes - cache.total_changes;
        if (!untouched) {
            auto moved = refresh(db_, prepare, cache);
            if (!moved) {
                drop();
                return std::unexpected(moved.error());
            }
            cache.stale_units = cache.stale_units || *moved;
        }
    }

    auto& cache = *similarity_cache_;
    cache.data_version = *version;
    cache.total_changes = changes;
    cache.own_writes = {};
    if (!cache.hook.registered) {
        if (auto r = register_hook(db_, prepare, cache); !r) {
            drop();
            return std::unexpected(r.error());
        }
    }

    // Unit vectors are redone only for a search that needs them, and then along with it.
    for (std::size_t r = 0; r < cache.rows.size(); ++r) {
        if (cache.rows[r].id != track_id) continue;
        if (!cache.stale_units) return cache.search(r, limit);
        cache.stale_units = false;
        return cache.recentre_and_search(r, limit);
    }
    return std::vector<Similar>{};
}

}  // namespace lumbra_library
