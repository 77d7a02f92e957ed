#pragma once
// A thin RAII layer over the SQLite C API, used by the catalogue and by readers of its file.
//
// Threading: a Connection and everything made from it are used by one thread at a time.
// A Query borrows a compiled statement; when the Query ends, the statement is reset and its
// bindings cleared, on every path, so no read transaction stays open behind a finished query.

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lumbra_common/error.hpp"

namespace lumbra_library::sql {

using lumbra_common::Error;
using lumbra_common::Result;

// The connection's current error text ("UNIQUE constraint failed: tracks.path", ...).
Error error_of(sqlite3* db);

// Owns one compiled statement; finalises it when destroyed.
class Statement {
  public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3* db() const { return db_; }
    sqlite3_stmt* get() const { return stmt_; }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

Result<std::shared_ptr<Statement>> compile(sqlite3* db, std::string_view sql);

// One use of a statement: bind by number (1-based), step, read columns (0-based).
class Query {
  public:
    explicit Query(std::shared_ptr<Statement> statement) : statement_(std::move(statement)) {}
    ~Query();
    Query(Query&&) noexcept = default;
    Query& operator=(Query&&) = delete;
    Query(const Query&) = delete;

    // Binding fails only on a programming error (an index out of range); it is reported on the
    // following step so that call sites stay linear.
    Query& bind(int index, std::int64_t value);
    Query& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Query& bind(int index, double value);
    Query& bind(int index, std::string_view text);
    Query& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Query& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Query& bind_blob(int index, std::span<const std::uint8_t> bytes);
    Query& bind_null(int index);
    template <class T>
    Query& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }

    // True while a row is available.
    Result<bool> step();
    // Steps to the end, for statements that return no rows.
    Result<void> run();
    // sqlite3_changes after run().
    std::int64_t changes() const;

    bool is_null(int column) const;
    // Typed reads of the current row. INTEGER columns read as integers only; REAL reads accept
    // INTEGER values too; TEXT and BLOB read their own kind only. NULL fails for non-optional
    // reads.
    Result<std::int64_t> i64(int column) const;
    Result<std::optional<std::int64_t>> opt_i64(int column) const;
    Result<double> f64(int column) const;
    Result<std::optional<double>> opt_f64(int column) const;
    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> opt_text(int column) const;
    // A TEXT where SQLite holds it, without a copy: valid until the next step or reset.
    Result<std::string_view> text_view(int column) const;
    Result<std::optional<std::string_view>> opt_text_view(int column) const;
    Result<std::vector<std::uint8_t>> blob(int column) const;
    Result<std::optional<std::vector<std::uint8_t>>> opt_blob(int column) const;
    // A BLOB where SQLite holds it, without a copy: valid until the next step or reset.
    Result<std::span<const std::uint8_t>> blob_view(int column) const;
    // An integer column read into [min, max]; outside it fails naming the value and the column.
    Result<std::int64_t> ranged(int column, std::int64_t min, std::int64_t max) const;

    // The current row's columns from `first` on, one per type: std::int64_t, bool (an integer,
    // nonzero is true), double, float, std::string, std::vector<std::uint8_t>, or std::optional
    // of one of them (NULL reads as empty). The first column that fails ends the read with its
    // error, as the single reads above give it.
    template <class... Ts>
    Result<std::tuple<Ts...>> columns(int first = 0) const;
    // Steps, then reads the row's columns from 0 on; empty at the end of the rows.
    template <class... Ts>
    Result<std::optional<std::tuple<Ts...>>> row();

  private:
    Error type_error(int column, const char* wanted) const;

    std::shared_ptr<Statement> statement_;
    int bind_status_ = SQLITE_OK;
};

namespace detail {

template <class T>
struct Column;
template <>
struct Column<std::int64_t> {
    static Result<std::int64_t> read(const Query& q, int c) { return q.i64(c); }
};
template <>
struct Column<bool> {
    static Result<bool> read(const Query& q, int c) {
        auto v = q.i64(c);
        if (!v) return std::unexpected(std::move(v.error()));
        return *v != 0;
    }
};
template <>
struct Column<double> {
    static Result<double> read(const Query& q, int c) { return q.f64(c); }
};
template <>
struct Column<float> {
    static Result<float> read(const Query& q, int c) {
        auto v = q.f64(c);
        if (!v) return std::unexpected(std::move(v.error()));
        return static_cast<float>(*v);
    }
};
template <>
struct Column<std::string> {
    static Result<std::string> read(const Query& q, int c) { return q.text(c); }
};
template <>
struct Column<std::vector<std::uint8_t>> {
    static Result<std::vector<std::uint8_t>> read(const Query& q, int c) { return q.blob(c); }
};
template <class T>
struct Column<std::optional<T>> {
    static Result<std::optional<T>> read(const Query& q, int c) {
        if (q.is_null(c)) return std::optional<T>();
        auto v = Column<T>::read(q, c);
        if (!v) return std::unexpected(std::move(v.error()));
        return std::optional<T>(std::move(*v));
    }
};

template <class... Ts, std::size_t... I>
Result<std::tuple<Ts...>> read_columns(const Query& q, int first, std::index_sequence<I...>) {
    std::tuple<std::optional<Ts>...> read;
    std::optional<Error> failed;
    (
        [&] {
            if (failed) return;
            auto value = Column<Ts>::read(q, first + static_cast<int>(I));
            if (value) {
                std::get<I>(read).emplace(std::move(*value));
            } else {
                failed = std::move(value.error());
            }
        }(),
        ...);
    if (failed) return std::unexpected(std::move(*failed));
    return std::tuple<Ts...>(std::move(*std::get<I>(read))...);
}

}  // namespace detail

template <class... Ts>
Result<std::tuple<Ts...>> Query::columns(int first) const {
    return detail::read_columns<Ts...>(*this, first, std::index_sequence_for<Ts...>{});
}

template <class... Ts>
Result<std::optional<std::tuple<Ts...>>> Query::row() {
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::optional<std::tuple<Ts...>>();
    auto values = columns<Ts...>();
    if (!values) return std::unexpected(std::move(values.error()));
    return std::optional<std::tuple<Ts...>>(std::move(*values));
}

// A statement compiled for this use only; finalised when the Query ends.
inline Result<Query> prepare(sqlite3* db, std::string_view sql) {
    auto statement = compile(db, sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    return Query(std::move(*statement));
}

// Compiled statements keyed by SQL text, least recently used dropped first. A statement that a
// Query is still using is never handed out twice: the second user gets a fresh, uncached one.
class StatementCache {
  public:
    explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
    Result<Query> prepare(sqlite3* db, std::string_view sql);
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::string sql;
        std::shared_ptr<Statement> statement;
    };
    std::size_t capacity_;
    std::list<Entry> entries_;  // most recently used first
};

// Runs a batch of statements without results.
Result<void> exec(sqlite3* db, const std::string& batch);

// A write transaction, begun IMMEDIATE so that it queues on the busy timeout instead of failing
// later when its first write meets another connection's commit. Rolled back unless committed.
class Transaction {
  public:
    static Result<Transaction> begin(sqlite3* db);
    ~Transaction();
    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Result<void> commit();

  private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// Reads that must see one state of the file: a read transaction when none is open (a commit by
// another connection in between would otherwise show half of it).
class ReadSnapshot {
  public:
    explicit ReadSnapshot(sqlite3* db) : db_(sqlite3_get_autocommit(db) ? db : nullptr) {}
    Result<void> begin() { return db_ ? exec(db_, "BEGIN") : Result<void>(); }
    ~ReadSnapshot() {
        if (db_ && !exec(db_, "COMMIT")) (void)exec(db_, "ROLLBACK");
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  private:
    sqlite3* db_;
};

}  // namespace lumbra_library::sql
