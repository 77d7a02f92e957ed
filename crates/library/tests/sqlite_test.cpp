#include "sqlite.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"

namespace lumbra_library::sql {
namespace {

using testing::RawDb;
using testing::TempDir;

class Sqlite : public ::testing::Test {
  protected:
    Sqlite() {
        EXPECT_EQ(sqlite3_open((dir_.path() / "db").c_str(), &db_), SQLITE_OK);
        EXPECT_TRUE(exec(db_,
                         "PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER);"
                         "INSERT INTO t VALUES (1), (2), (3);")
                        .has_value());
    }
    ~Sqlite() override {
        cache_ = StatementCache(16);  // finalise before closing
        sqlite3_close_v2(db_);
    }

    // Whether another connection can checkpoint the whole log: not while a read is open here.
    bool log_fully_checkpointable() {
        RawDb other(dir_.path() / "db");
        return other.rows("PRAGMA wal_checkpoint(TRUNCATE)").starts_with("0|");
    }

    TempDir dir_;
    sqlite3* db_ = nullptr;
    StatementCache cache_{16};
};

TEST_F(Sqlite, StatementInUseSurvivesEvictionAndIsNotHandedOutTwice) {
    auto first = cache_.prepare(db_, "SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->step().value());
    EXPECT_EQ(first->i64(0).value(), 1);

    // The same text while the first is stepping: a separate statement, starting afresh.
    auto second = cache_.prepare(db_, "SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->step().value());
    EXPECT_EQ(second->i64(0).value(), 1);

    // Push the first out of the cache while it is still being stepped.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(cache_.prepare(db_, "SELECT " + std::to_string(i)).has_value());
    }
    EXPECT_EQ(cache_.size(), 16u);
    ASSERT_TRUE(first->step().value());
    EXPECT_EQ(first->i64(0).value(), 2);
}

TEST_F(Sqlite, FinishedQueriesLeaveNoReadOpen) {
    {
        auto q = cache_.prepare(db_, "SELECT x FROM t");
        ASSERT_TRUE(q->step().value());  // abandoned mid-way
    }
    {
        RawDb other(dir_.path() / "db");
        other.exec("INSERT INTO t VALUES (4)");
    }
    EXPECT_TRUE(log_fully_checkpointable());

    {
        auto q = cache_.prepare(db_, "SELECT x, x / 0.0, CAST(x AS TEXT) FROM t");
        ASSERT_TRUE(q->step().value());
        EXPECT_FALSE(q->text(0).has_value());  // a read error half-way through
    }
    EXPECT_TRUE(log_fully_checkpointable());

    // A reused statement starts from its first row with its bindings cleared.
    {
        auto q = cache_.prepare(db_, "SELECT ?1 IS NULL");
        q->bind(1, 5);
        ASSERT_TRUE(q->step().value());
        EXPECT_EQ(q->i64(0).value(), 0);
    }
    auto q = cache_.prepare(db_, "SELECT ?1 IS NULL");
    ASSERT_TRUE(q->step().value());
    EXPECT_EQ(q->i64(0).value(), 1);
}

TEST_F(Sqlite, TypedReads) {
    auto q = cache_.prepare(db_, "SELECT 1, 2.5, 'txt', x'0102', NULL, x'', 300");
    ASSERT_TRUE(q->step().value());
    EXPECT_EQ(q->i64(0).value(), 1);
    EXPECT_EQ(q->f64(0).value(), 1.0);  // integers widen to reals
    EXPECT_FALSE(q->i64(1).has_value());
    EXPECT_EQ(q->text(2).value(), "txt");
    EXPECT_FALSE(q->text(3).has_value());
    EXPECT_EQ(q->blob(3).value(), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(q->opt_text(4).value(), std::nullopt);
    EXPECT_FALSE(q->text(4).has_value());
    EXPECT_EQ(q->blob(5).value(), std::vector<std::uint8_t>{});
    EXPECT_EQ(q->ranged(6, 0, 255).error().message(), "integer 300 out of range at column 6");
    EXPECT_EQ(q->i64(2).error().message(),
              "invalid column type TEXT at index 2 ('txt'), expected INTEGER");
}

// Each optional reader: none for NULL, its value for its own type (an integer widening to a
// real), and for any other type the same error its plain reader gives.
TEST_F(Sqlite, OptionalReadsAreNoneForNullAndFailAsThePlainReadsDo) {
    auto q = cache_.prepare(db_, "SELECT NULL, 7, 2.5, 'txt', x'01'");
    ASSERT_TRUE(q->step().value());
    const auto shown = [](const auto& r) -> std::string {
        if (!r) return "error: " + r.error().message();
        if (!*r) return "none";
        if constexpr (std::is_same_v<std::decay_t<decltype(**r)>, std::string>) {
            return **r;
        } else {
            return std::to_string(**r);
        }
    };
    const auto plain = [](const auto& r) -> std::string {
        return r ? std::string("value") : "error: " + r.error().message();
    };
    for (int column = 0; column < 5; ++column) {
        SCOPED_TRACE(column);
        const std::string i = shown(q->opt_i64(column)), f = shown(q->opt_f64(column)),
                          t = shown(q->opt_text(column));
        if (column == 0) {
            EXPECT_EQ(i + "|" + f + "|" + t, "none|none|none");
            continue;
        }
        EXPECT_EQ(i, column == 1 ? "7" : plain(q->i64(column)));
        EXPECT_EQ(f, column == 1 ? "7.000000" : column == 2 ? "2.500000" : plain(q->f64(column)));
        EXPECT_EQ(t, column == 3 ? "txt" : plain(q->text(column)));
    }
    EXPECT_EQ(shown(q->opt_f64(3)),
              "error: invalid column type TEXT at index 3 ('txt'), expected REAL");
}

TEST_F(Sqlite, RowReadsEveryColumnByTypeAndEndsEmpty) {
    auto q = cache_.prepare(db_,
                            "SELECT x, x * 1.5, 'n' || x, x > 1, CASE WHEN x = 2 THEN NULL "
                            "ELSE x END, x'01' FROM t ORDER BY x");
    ASSERT_TRUE(q.has_value());
    using Row = std::tuple<std::int64_t, double, std::string, bool, std::optional<std::int64_t>,
                           std::vector<std::uint8_t>>;
    std::vector<Row> rows;
    for (;;) {
        auto row = q->row<std::int64_t, double, std::string, bool, std::optional<std::int64_t>,
                          std::vector<std::uint8_t>>();
        ASSERT_TRUE(row.has_value()) << row.error().message();
        if (!*row) break;
        rows.push_back(std::move(**row));
    }
    const std::vector<std::uint8_t> one{1};
    EXPECT_EQ(rows, (std::vector<Row>{{1, 1.5, "n1", false, 1, one},
                                      {2, 3.0, "n2", true, std::nullopt, one},
                                      {3, 4.5, "n3", true, 3, one}}));
}

TEST_F(Sqlite, RowReadFailsWithTheFirstBadColumnsError) {
    auto q = cache_.prepare(db_, "SELECT 1, 'txt', NULL, 2.5");
    ASSERT_TRUE(q->step().value());
    // Each single read's own error text, from the first column that fails.
    EXPECT_EQ((q->columns<std::int64_t, std::int64_t, std::string>().error().message()),
              "invalid column type TEXT at index 1 ('txt'), expected INTEGER");
    EXPECT_EQ((q->columns<std::string>(2).error().message()),
              "invalid column type NULL at index 2 (NULL), expected TEXT");
    auto tail = q->columns<std::optional<std::string>, float>(2);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(*tail, (std::tuple<std::optional<std::string>, float>{std::nullopt, 2.5f}));
}

TEST_F(Sqlite, TransactionRollsBackUnlessCommitted) {
    {
        auto tx = Transaction::begin(db_);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(exec(db_, "INSERT INTO t VALUES (10)").has_value());
    }
    {
        auto tx = Transaction::begin(db_);
        ASSERT_TRUE(exec(db_, "INSERT INTO t VALUES (11)").has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }
    RawDb other(dir_.path() / "db");
    EXPECT_EQ(other.rows("SELECT x FROM t WHERE x > 3"), "11");
}

}  // namespace
}  // namespace lumbra_library::sql
