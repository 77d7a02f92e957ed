/*
 * Wraps SQLite's C interface so that failures come back as `Result` values.
 * `StatementCache::prepare` hands out a `Query` holding a shared compiled statement; the caller
 * binds parameters, steps through the rows or runs the statement to its end, and reads columns
 * through typed readers that refuse an unexpected storage class. When the `Query` dies, its
 * statement is reset and can be lent out again, so values that point into SQLite's memory must be
 * used before that. `Transaction` brackets writes on the same connection and rolls back unless it
 * was committed.
 */
#include "sqlite.hpp"

#include <utility>

namespace lumbra_library::sql {
namespace {

// SQLite has five storage classes, so the default stands for `SQLITE_NULL`.
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        case SQLITE_BLOB:
            return "BLOB";
        default:
            return "NULL";
    }
}

}  // namespace

// SQLite keeps one message per connection, that of the most recent call, so this must run before
// anything else is done on `db`.
Error error_of(sqlite3* db) {
    return Error(sqlite3_errmsg(db));
}

// The length is passed because a `string_view` need not end in a NUL. With no tail pointer, text
// after the first statement is ignored. The persistent flag tells SQLite the statement will be
// kept for long, which suits the cache.
Result<std::shared_ptr<Statement>> compile(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db));
    return std::make_shared<Statement>(db, stmt);
}

// A moved-from `Query` holds no statement. For the others, the reset ends the read that an
// unfinished SELECT keeps open, and clearing the bindings keeps this user's values from reaching
// the next one, since a reset alone leaves them in place.
Query::~Query() {
    if (statement_) {
        sqlite3_reset(statement_->get());
        sqlite3_clear_bindings(statement_->get());
    }
}

// The binders keep only the first failure and return the `Query`, so calls can be chained
// unchecked; `step` reports that failure before it touches the statement.
Query& Query::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(statement_->get(), index, value);
    if (bind_status_ == SQLITE_OK) bind_status_ = rc;
    return *this;
}

Query& Query::bind(int index, double value) {
    const int rc = sqlite3_bind_double(statement_->get(), index, value);
    if (bind_status_ == SQLITE_OK) bind_status_ = rc;
    return *this;
}

// `SQLITE_TRANSIENT` makes SQLite copy the text during the call, so a view of a temporary string
// may be bound.
Query& Query::bind(int index, std::string_view text) {
    const int rc = sqlite3_bind_text64(statement_->get(), index, text.data(), text.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
    if (bind_status_ == SQLITE_OK) bind_status_ = rc;
    return *this;
}

Query& Query::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob must still be a blob, not NULL: give SQLite a non-null pointer.
    static const std::uint8_t empty = 0;
    const void* data = bytes.empty() ? &empty : bytes.data();
    const int rc =
        sqlite3_bind_blob64(statement_->get(), index, data, bytes.size(), SQLITE_TRANSIENT);
    if (bind_status_ == SQLITE_OK) bind_status_ = rc;
    return *this;
}

Query& Query::bind_null(int index) {
    const int rc = sqlite3_bind_null(statement_->get(), index);
    if (bind_status_ == SQLITE_OK) bind_status_ = rc;
    return *this;
}

// True means a row is ready to read, false that the statement has finished. Each step ends the
// life of views taken from the previous row.
Result<bool> Query::step() {
    if (bind_status_ != SQLITE_OK) {
        // A bind failure is described from its code, because later calls may have replaced the
        // connection's message.
        return std::unexpected(Error(sqlite3_errstr(bind_status_)));
    }
    const int rc = sqlite3_step(statement_->get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(statement_->db()));
}

// Steps to the end and discards rows on the way, so it also suits statements that return some.
Result<void> Query::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

// The count belongs to the connection, not to this statement: read it before another INSERT,
// UPDATE or DELETE runs there.
std::int64_t Query::changes() const {
    return sqlite3_changes64(statement_->db());
}

bool Query::is_null(int column) const {
    return sqlite3_column_type(statement_->get(), column) == SQLITE_NULL;
}

// Text in column 2 named `size`, read by `i64`, gives "invalid column type TEXT at index 2 (size),
// expected INTEGER".
Error Query::type_error(int column, const char* wanted) const {
    const char* name = sqlite3_column_name(statement_->get(), column);
    return Error("invalid column type " +
                 std::string(type_name(sqlite3_column_type(statement_->get(), column))) +
                 " at index " + std::to_string(column) + " (" + (name ? name : "?") +
                 "), expected " + wanted);
}

// Each reader takes the column's value once and reads its type and contents from it: every
// sqlite3_column_ call checks the statement and its error state again. A connection is used by
// one thread at a time, so the value needs no lock.
Result<std::int64_t> Query::i64(int column) const {
    sqlite3_value* const v = sqlite3_column_value(statement_->get(), column);
    if (sqlite3_value_type(v) != SQLITE_INTEGER) {
        return std::unexpected(type_error(column, "INTEGER"));
    }
    return sqlite3_value_int64(v);
}

// The optional readers ask a column's type once: a list of 50,000 tracks reads over a million
// columns, and asking twice was a tenth of building its records.
Result<std::optional<std::int64_t>> Query::opt_i64(int column) const {
    sqlite3_value* const v = sqlite3_column_value(statement_->get(), column);
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>();
    if (type != SQLITE_INTEGER) return std::unexpected(type_error(column, "INTEGER"));
    return sqlite3_value_int64(v);
}

Result<double> Query::f64(int column) const {
    sqlite3_value* const v = sqlite3_column_value(statement_->get(), column);
    const int type = sqlite3_value_type(v);
    // A whole number may be stored as an INTEGER, so both numeric classes are accepted: a stored
    // 120 reads as 120.0.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
        return std::unexpected(type_error(column, "REAL"));
    }
    return sqlite3_value_double(v);
}

Result<std::optional<double>> Query::opt_f64(int column) const {
    sqlite3_value* const v = sqlite3_column_value(statement_->get(), column);
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL) return std::optional<double>();
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
        return std::unexpected(type_error(column, "REAL"));
    }
    return sqlite3_value_double(v);
}

Result<std::string> Query::text(int column) const {
    sqlite3_value* const v = sqlite3_column_value(statement_->get(), column);
    if (sqlite3_value_type(v) != SQLITE_TEXT) {
        return std::unexpected(type_error(column, "TEXT"));
    }
    const auto* data = sqlite3_value_text(v);
    // The size is asked after the text, since fetching the text may convert it and change its
    // length. Using the size keeps text with embedded NULs whole.
    const int size = sqlite3_value_bytes(v);
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Query::opt_text(int column) const {
    sqlite3_value* const v = sqlite3_column_value(statement_->get(), column);
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL) return std::optional<std::string>();
    if (type != SQLITE_TEXT) return std::unexpected(type_error(column, "TEXT"));
    const auto* data = sqlite3_value_text(v);
    const int size = sqlite3_value_bytes(v);
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Copies nothing: the view points into SQLite's memory and lasts until the next step or the end of
// the `Query`.
Result<std::string_view> Query::text_view(int column) const {
    sqlite3_value* const v = sqlite3_column_value(statement_->get(), column);
    if (sqlite3_value_type(v) != SQLITE_TEXT) {
        return std::unexpected(type_error(column, "TEXT"));
    }
    const auto* data = sqlite3_value_text(v);
    const int size = sqlite3_value_bytes(v);
    if (!data || size <= 0) return std::string_view();
    return std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

Result<std::optional<std::string_view>> Query::opt_text_view(int column) const {
    sqlite3_value* const v = sqlite3_column_value(statement_->get(), column);
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL) return std::optional<std::string_view>();
    if (type != SQLITE_TEXT) return std::unexpected(type_error(column, "TEXT"));
    const auto* data = sqlite3_value_text(v);
    const int size = sqlite3_value_bytes(v);
    if (!data || size <= 0) return std::optional<std::string_view>(std::string_view());
    return std::optional<std::string_view>(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
}

Result<std::vector<std::uint8_t>> Query::blob(int column) const {
    sqlite3_value* const v = sqlite3_column_value(statement_->get(), column);
    if (sqlite3_value_type(v) != SQLITE_BLOB) {
        return std::unexpected(type_error(column, "BLOB"));
    }
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
    const int size = sqlite3_value_bytes(v);
    // SQLite gives a null pointer for a zero-length blob; with size 0 both ends are equal and the
    // vector is empty.
    return std::vector<std::uint8_t>(data, data + size);
}

// The span has the same short life as the view from `text_view`.
Result<std::span<const std::uint8_t>> Query::blob_view(int column) const {
    sqlite3_value* const v = sqlite3_column_value(statement_->get(), column);
    if (sqlite3_value_type(v) != SQLITE_BLOB) {
        return std::unexpected(type_error(column, "BLOB"));
    }
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
    const int size = sqlite3_value_bytes(v);
    if (size <= 0) return std::span<const std::uint8_t>();
    return std::span<const std::uint8_t>(data, static_cast<std::size_t>(size));
}

Result<std::optional<std::vector<std::uint8_t>>> Query::opt_blob(int column) const {
    if (is_null(column)) return std::optional<std::vector<std::uint8_t>>();
    return blob(column);
}

// Both bounds are included: with 0 and 127, a stored 127 passes and 128 is an error. A NULL fails
// earlier, in `i64`.
Result<std::int64_t> Query::ranged(int column, std::int64_t min, std::int64_t max) const {
    auto value = i64(column);
    if (!value) return value;
    if (*value < min || *value > max) {
        return std::unexpected(Error("integer " + std::to_string(*value) +
                                     " out of range at column " + std::to_string(column)));
    }
    return value;
}

// Entries are matched by SQL text alone, so one cache must serve one connection.
Result<Query> StatementCache::prepare(sqlite3* db, std::string_view sql) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->sql != sql) continue;
        // A hit moves to the front, which keeps the list in order of last use and the oldest entry
        // at the back.
        entries_.splice(entries_.begin(), entries_, it);
        // The cache's own share counts as one, so more means a live `Query`. Sharing with it would
        // mix two users' bindings and row position.
        if (entries_.front().statement.use_count() > 1) break;  // in use: compile a fresh one
        return Query(entries_.front().statement);
    }
    auto statement = compile(db, sql);
    if (!statement) return std::unexpected(statement.error());
    // Holds only when the loop stopped at a busy entry, which it had just moved to the front;
    // adding the new statement would duplicate that text.
    if (!entries_.empty() && entries_.front().sql == sql) {
        return Query(std::move(*statement));  // a second, uncached user of a busy statement
    }
    entries_.push_front(Entry{std::string(sql), *statement});
    // Dropping an entry only releases the cache's share: a Query still using it keeps it alive.
    if (entries_.size() > capacity_) entries_.pop_back();
    return Query(std::move(*statement));
}

Result<void> exec(sqlite3* db, const std::string& batch) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, batch.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    // The message is allocated by SQLite, so the error is built from it before it is freed.
    Error error(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return std::unexpected(std::move(error));
}

Result<Transaction> Transaction::begin(sqlite3* db) {
    // `IMMEDIATE` takes the write lock at once, so a competing writer shows up here and not at a
    // later write, after reads were already made.
    if (auto r = exec(db, "BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
    return Transaction(db);
}

Transaction::~Transaction() {
    // Some failures make SQLite roll back by itself; autocommit is then on again and there is
    // nothing left to undo.
    if (db_ != nullptr && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::commit() {
    // Clearing `db_` first disarms the destructor whatever the outcome, so a `Transaction` can be
    // committed only once.
    sqlite3* db = std::exchange(db_, nullptr);
    if (auto r = exec(db, "COMMIT"); !r) {
        // A COMMIT that fails, for instance because the database is busy, can leave the
        // transaction open. The rollback closes it, and the caller still gets the COMMIT's own
        // error, taken beforehand.
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return r;
    }
    return {};
}

}  // namespace lumbra_library::sql
