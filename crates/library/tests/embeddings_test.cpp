/*
 * Checks how track embeddings are stored, which tracks are listed as still needing one, and how
 * similar tracks are scored. Scores are compared bit for bit with a plain reference that reads the
 * rows over a raw SQLite connection and redoes the mean, the centring and the dot products in
 * single precision. Later tests change rows through the handle under test, a second handle or raw
 * SQL, and require the answer a newly opened handle gives. One of them measures the bytes read to
 * see that vectors are not loaded again without need, and another asks while a second thread
 * writes. Float sums depend on their order, so the steps of the reference cannot be rearranged
 * freely.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "lumbra_library/library.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

using lumbra_engine::Embedding;
using testing::RawDb;
using testing::TempDir;

// Not equal even to itself, so a result that may hold it has to be tested with isnan and not with
// ==.
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

// Comparing bits is stricter than ==, which takes -0.0 and +0.0 for equal. The sign of a zero
// score decides its place in the order, so it has to be compared as well.
std::uint32_t bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

// ---- A reference of the similarity search, written straight from its definition ------------

struct RefRow {
    std::int64_t id;
    // Lower-cased artist and title joined by '|'. Rows with the same key count as the same song
    // and are left out of each other's results.
    std::string key;
    std::vector<float> vector;
};

// Bytes after the last whole float are dropped: a blob of 10 bytes gives 10 / 4 = 2 values. The
// bytes are copied because a blob need not be aligned for floats, and the copy is skipped for an
// empty result because SQLite may return a null pointer for an empty blob.
std::vector<float> decode(const void* data, int size) {
    std::vector<float> v(static_cast<std::size_t>(size) / 4);
    if (!v.empty()) std::memcpy(v.data(), data, v.size() * 4);
    return v;
}

// The query has no ORDER BY, and equal scores keep the order in which rows are read. The reference
// therefore matches the library only while SQLite returns the rows in the same order for both;
// changing the join or the conditions here could swap ties.
std::vector<RefRow> read_rows(RawDb& db) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(),
                                 "SELECT t.id, lower(t.artist) || '|' || lower(t.title), e.vector "
                                 "FROM track_embeddings e JOIN tracks t ON t.id = e.track_id\n"
                                 "    WHERE e.model = ?1 AND e.version = ?2 AND t.missing = 0",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, which is fine for a literal
    // that outlives the statement.
    sqlite3_bind_text(stmt, 1, "discogs-effnet-bsdynamic-1", -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, 1);
    std::vector<RefRow> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows.push_back(RefRow{sqlite3_column_int64(stmt, 0),
                              reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                              decode(sqlite3_column_blob(stmt, 2), sqlite3_column_bytes(stmt, 2))});
    }
    sqlite3_finalize(stmt);
    return rows;
}

// The query and the tracks that share its key count towards the mean like the others and are
// dropped only from the output. A query without a usable row gives an empty list.
std::vector<Similar> reference_similar(RawDb& db, std::int64_t q, std::size_t limit) {
    const auto rows = read_rows(db);
    const auto query = std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.id == q; });
    if (query == rows.end()) return {};
    std::vector<float> mean(1280, 0.0f);
    const float n = static_cast<float>(rows.size());
    for (const auto& r : rows) {
        for (std::size_t i = 0; i < std::min<std::size_t>(r.vector.size(), 1280); ++i) {
            // Each value is divided before it is added. Adding first and dividing once would round
            // differently and change the last bits. A short vector adds nothing beyond its end but
            // still counts in n, so it pulls those means towards zero.
            mean[i] += r.vector[i] / n;
        }
    }
    const auto unit = [&](const std::vector<float>& v) {
        const std::size_t len = std::min(v.size(), mean.size());
        std::vector<float> d(len);
        // Adding to -0.0 returns the other number unchanged, so the start value has no effect on a
        // sum with terms; a sum without terms stays -0.0.
        float s = -0.0f;
        for (std::size_t i = 0; i < len; ++i) d[i] = v[i] - mean[i];
        for (std::size_t i = 0; i < len; ++i) s += d[i] * d[i];
        // False for zero and for not a number, so the differences are then left as they are
        // instead of being divided.
        if (s > 0.0f) {
            for (auto& x : d) x /= std::sqrt(s);
        }
        return d;
    };
    const auto qu = unit(query->vector);
    std::vector<Similar> out;
    for (const auto& r : rows) {
        if (r.id == q || r.key == query->key) continue;
        const auto u = unit(r.vector);
        // With an empty vector the loop does not run, and -0.0 passes through the scaling and
        // rounding below, so the score is -0.0 and not +0.0.
        float dot = -0.0f;
        for (std::size_t i = 0; i < std::min(u.size(), qu.size()); ++i) dot += u[i] * qu[i];
        // Scaling in two steps rounds twice, so it must not be merged into one multiplication by
        // 1000. A dot product of 0.12345 becomes about 12.345, then 123.45, is rounded to 123 and
        // ends as 12.3.
        const float a = dot * 100.0f;
        const float b = a * 10.0f;
        out.push_back(Similar{r.id, std::round(b) / 10.0f});
    }
    // Descending IEEE total order, stable.
    const auto key = [](float x) {
        // Positive floats sort like their bits read as integers, while negative ones run the other
        // way and are mirrored. +0.0 maps to 0, -0.0 to -1, and -1.0, with the bits BF800000, to
        // -1065353217.
        const auto v = std::bit_cast<std::int32_t>(x);
        return v < 0 ? -(v & 0x7fffffff) - 1 : v;  // -0.0 maps below +0.0
    };
    std::stable_sort(out.begin(), out.end(), [&](const Similar& x, const Similar& y) {
        return key(x.score) > key(y.score);
    });
    // Cut only after sorting, so that the best scores remain and not the first rows read.
    if (out.size() > limit) out.resize(limit);
    return out;
}

void expect_same_bits(const std::vector<Similar>& got, const std::vector<Similar>& want,
                      const std::string& what) {
    // The sizes must match before the loop, which uses the index of one list on both.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << what << " #" << i;
        EXPECT_EQ(bits(got[i].score), bits(want[i].score))
            << what << " #" << i << ": " << got[i].score << " vs " << want[i].score;
    }
}

// ---- Fixture ----------------------------------------------------------------------------------

class Embeddings : public ::testing::Test {
  protected:
    Embeddings()
        : library_(testing::open_or_die(dir_.path() / "library.db")), db_(library_.path()) {}

    // Tracks added with the default artist and title share one key and would be left out of each
    // other's results, so a similarity test has to pass names that differ. The artist is pasted
    // into the SQL and must not contain a single quote.
    std::int64_t add(const std::string& path, const std::string& artist = "",
                     const std::string& title = "t", std::int64_t added_at = 1) {
        const auto id = testing::add_track(db_, path, added_at, title);
        db_.exec("UPDATE tracks SET artist = '" + artist + "' WHERE id = " + std::to_string(id));
        return id;
    }
    // Version 3 is what the listing of missing embeddings takes as current; a test passes a lower
    // number to get an outdated analysis. Calling it again for the same track replaces the row.
    void analyse(std::int64_t id, int version = 3) {
        db_.exec(
            "INSERT OR REPLACE INTO analysis (track_id, version, duration, bpm, bpm_confidence, "
            "key, key_confidence, key_clarity, grid_stability, peaks, analyzed_at) VALUES (" +
            std::to_string(id) + ", " + std::to_string(version) +
            ", 1, 120, 1, '8A', 1, 1, 1, x'', 1)");
    }
    static Embedding embedding(std::vector<float> vector, std::vector<float> styles = {}) {
        Embedding e;
        e.vector = std::move(vector);
        e.styles = styles.empty() ? std::vector<float>(400, 0.01f) : std::move(styles);
        // This value and the next are exact in binary, so they read back from the table as 0.25
        // and 4.5 without stray digits.
        e.bright = 0.25f;
        e.arousal = 4.5f;
        return e;
    }
    void store(std::int64_t id, std::vector<float> vector) {
        auto r = library_.store_embedding(id, embedding(std::move(vector)));
        ASSERT_TRUE(r.has_value()) << r.error().full();
    }
    // A failed call is recorded and then treated as an empty list, so the test can go on. The
    // default limit exceeds the number of tracks in the small tests, where it therefore cuts
    // nothing off.
    std::vector<Similar> similar(std::int64_t id, std::size_t limit = 100) {
        auto r = library_.similar_tracks(id, limit);
        EXPECT_TRUE(r.has_value()) << r.error().full();
        return r.value_or(std::vector<Similar>{});
    }

    TempDir dir_;
    Library library_;
    RawDb db_;
};

std::vector<float> filled(float value) {
    return std::vector<float>(1280, value);
}

// The generator is passed by reference so that each call moves it on; a copy would return the same
// vector every time. The fixed seeds in the tests make a run repeatable with the same standard
// library.
std::vector<float> random_vector(std::mt19937& rng) {
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> v(1280);
    for (auto& x : v) x = dist(rng);
    return v;
}

// ---- Storing ----------------------------------------------------------------------------------

TEST_F(Embeddings, StoresTheRowAndTopStylesAndReplacesThemOnASecondStore) {
    const auto id = add("/m/a.mp3");
    std::vector<float> vector(1280, 0.0f);
    // The first and the last value are set, so that both ends of the stored blob can be checked.
    vector[0] = 1.0f;
    vector[1279] = -2.0f;
    std::vector<float> styles(400, 0.0f);
    styles[52] = 0.7f;  // Disco
    styles[91] = 0.2f;  // House
    // Third in order, and it gets no row in track_styles.
    styles[129] = 0.1f;
    auto first = embedding(vector, styles);
    ASSERT_TRUE(library_.store_embedding(id, first).has_value());

    // 1280 floats of 4 bytes make 5120 bytes, and 400 make 1600, so the blobs hold the values and
    // nothing else.
    EXPECT_EQ(db_.scalar("SELECT length(vector) || ' ' || length(styles) || ' ' || version || ' ' "
                         "|| model FROM track_embeddings"),
              "5120 1600 1 discogs-effnet-bsdynamic-1");
    // Little-endian floats without a header: 1.0 is 00 00 80 3F, -2.0 is 00 00 00 C0.
    EXPECT_EQ(db_.scalar("SELECT hex(substr(vector, 1, 4)) || hex(substr(vector, 5117))"
                         " FROM track_embeddings"),
              "0000803F000000C0");
    EXPECT_EQ(db_.scalar("SELECT bright || ' ' || arousal FROM track_embeddings"), "0.25 4.5");
    EXPECT_EQ(db_.rows("SELECT style, rank FROM track_styles ORDER BY rank"), "Disco|0\nHouse|1");

    std::vector<float> styles2(400, 0.0f);
    styles2[0] = 0.5f;
    auto second = embedding(filled(0.5f), styles2);
    second.bright = kNoValue;  // not a number: NULL
    second.arousal = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(library_.store_embedding(id, second).has_value());
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM track_embeddings"), "1");
    EXPECT_EQ(db_.scalar("SELECT hex(substr(vector, 1, 4)) FROM track_embeddings"), "0000003F");
    EXPECT_EQ(db_.scalar("SELECT quote(bright) || ' ' || quote(arousal) FROM track_embeddings"),
              "NULL NULL");
    // The rows for Disco and House are gone, so a second store replaces the whole set of styles
    // and does not add to it.
    EXPECT_EQ(db_.rows("SELECT style, rank FROM track_styles"), "Boogie Woogie|0");
}

TEST_F(Embeddings, ExactWideningOfStyleProbabilities) {
    const auto id = add("/m/a.mp3");
    std::vector<float> styles(400, 0.0f);
    styles[3] = 0.1f;
    ASSERT_TRUE(library_.store_embedding(id, embedding(filled(1), styles)).has_value());
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(), "SELECT prob FROM track_styles", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The float nearest to 0.1 is about 0.1000000015 as a double. The stored number must be
    // exactly that; the double 0.1, as a detour through short decimal text would give, fails the
    // comparison.
    EXPECT_EQ(sqlite3_column_double(stmt, 0), double{0.1f});
    sqlite3_finalize(stmt);
}

TEST_F(Embeddings, RefusesWrongLengthsNonFiniteValuesAndUnknownTracksWithoutWriting) {
    const auto id = add("/m/a.mp3");
    // A good row is stored first, so that the snapshot can show whether a refused store overwrote
    // or removed it.
    store(id, filled(1.0f));
    const std::string before =
        db_.rows("SELECT * FROM track_embeddings") + "/" + db_.rows("SELECT * FROM track_styles");

    auto r = library_.store_embedding(id, embedding(std::vector<float>(1024, 0.0f)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "embedding has 1024 dims, not 1280");

    for (const float bad : {kNoValue, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        auto vector = filled(0.0f);
        // The value sits in the middle, where a check of the ends alone would miss it.
        vector[700] = bad;
        r = library_.store_embedding(id, embedding(vector));
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().message(), "embedding holds a value that is not finite");
    }

    // No track has this id, so SQLite's foreign key check refuses the row and its message reaches
    // the caller unchanged.
    r = library_.store_embedding(id + 100, embedding(filled(2.0f)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "FOREIGN KEY constraint failed");

    // One comparison at the end covers the refusals above: neither table may have changed, the
    // style rows included.
    EXPECT_EQ(
        db_.rows("SELECT * FROM track_embeddings") + "/" + db_.rows("SELECT * FROM track_styles"),
        before);
}

TEST_F(Embeddings, AStyleWithoutAFiniteProbabilityIsLeftOutOfTheStyleRows) {
    const auto id = add("/m/a.mp3");
    std::vector<float> styles(400, 0.0f);
    styles[10] = kNoValue;  // sorts above every number
    styles[20] = 0.6f;
    styles[30] = 0.3f;
    auto r = library_.store_embedding(id, embedding(filled(1.0f), styles));
    ASSERT_TRUE(r.has_value()) << r.error().full();
    // Ranks start at 0 with the best finite probability, so the style that was left out does not
    // use up a rank.
    EXPECT_EQ(db_.rows("SELECT style, rank FROM track_styles ORDER BY rank"),
              "Classical|0\nRomantic|1");
}

TEST_F(Embeddings, MissingEmbeddingsListsCurrentAnalysesWithoutACurrentEmbedding) {
    // The times added are out of step with the ids, and b is inserted before a at the same time
    // 10, so neither id order nor insertion order can produce the expected list by chance.
    const auto late = add("/m/late.mp3", "", "t", 30);
    const auto b = add("/m/b.mp3", "", "t", 10);
    const auto a = add("/m/a.mp3", "", "t", 10);
    const auto old_analysis = add("/m/old.mp3", "", "t", 5);
    const auto missing = add("/m/missing.mp3", "", "t", 5);
    const auto embedded = add("/m/done.mp3", "", "t", 5);
    const auto old_embedding = add("/m/old-embed.mp3", "", "t", 40);
    const auto other_model = add("/m/other.mp3", "", "t", 50);
    add("/m/unanalysed.mp3", "", "t", 1);
    for (auto id : {late, b, a, missing, embedded, old_embedding, other_model}) analyse(id);
    analyse(old_analysis, 2);
    db_.exec("UPDATE tracks SET missing = 1 WHERE id = " + std::to_string(missing));
    store(embedded, filled(1.0f));
    store(old_embedding, filled(1.0f));
    db_.exec("UPDATE track_embeddings SET version = 0 WHERE track_id = " +
             std::to_string(old_embedding));
    // The row has the expected version number but another model, so the test fails if the version
    // alone is taken as proof of a current embedding.
    db_.exec("INSERT INTO track_embeddings VALUES (" + std::to_string(other_model) +
             ", 'another-model', 1, x'', x'', NULL, NULL, 1)");

    auto list = library_.missing_embeddings();
    ASSERT_TRUE(list.has_value()) << list.error().full();
    // Sorted by time added and then by path: 10 for a and b, then 30, 40 and 50. The tracks that
    // must stay out were added at 5 or earlier and would stand at the front if they slipped in.
    const WorkList expected{{a, "/m/a.mp3"},
                            {b, "/m/b.mp3"},
                            {late, "/m/late.mp3"},
                            {old_embedding, "/m/old-embed.mp3"},
                            {other_model, "/m/other.mp3"}};
    EXPECT_EQ(*list, expected);

    // Once its analysis is current, the old one is listed too.
    lumbra_engine::Analysis analysis;
    analysis.key = "8A";
    ASSERT_TRUE(library_.store_analysis(old_analysis, analysis).has_value());
    list = library_.missing_embeddings();
    ASSERT_TRUE(list.has_value());
    ASSERT_FALSE(list->empty());
    // Added at 5, the track now comes before the two at 10.
    EXPECT_EQ(list->front(), (std::pair<std::int64_t, std::string>{old_analysis, "/m/old.mp3"}));
}

// ---- centre_unit ------------------------------------------------------------------------------

TEST(CentreUnit, CentresOverTheShorterLengthAndNormalisesOnlyAPositiveSum) {
    struct Case {
        const char* what;
        std::vector<float> v, m, expected;
    };
    // In the first case {4, 5, 1} minus {1, 1, 1} is {3, 4, 0}; the squares add up to 25, the root
    // is 5, and the result is {0.6, 0.8, 0}. In the second, two means meet four values, so only
    // two come out.
    const Case cases[] = {
        {"3-4-5", {4, 5, 1}, {1, 1, 1}, {0.6f, 0.8f, 0.0f}},
        {"the shorter length wins", {3, 4, 9, 9}, {0, 0}, {0.6f, 0.8f}},
        {"all equal: zeros unchanged", {2, 2}, {2, 2}, {0, 0}},
        {"empty", {}, {1, 2}, {}},
        {"not a number: unchanged", {kNoValue, 1}, {0, 0}, {kNoValue, 1}},
    };
    for (const Case& c : cases) {
        const auto got = centre_unit(c.v, c.m);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Bits are not compared here, because not a number has many bit patterns and
            // arithmetic need not keep a particular one.
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(std::isnan(got[i])) << c.what;
            } else {
                EXPECT_EQ(bits(got[i]), bits(c.expected[i])) << c.what << " #" << i;
            }
        }
    }
    // A sum of squares that underflows to 0 leaves d as it is.
    const auto tiny = centre_unit({1e-30f, -1e-30f}, {0, 0});
    EXPECT_EQ(tiny, (std::vector<float>{1e-30f, -1e-30f}));
}

// ---- Similar tracks ---------------------------------------------------------------------------

TEST_F(Embeddings, TwoTracksAreOppositeAndEqualVectorsAreTheSame) {
    const auto a = add("/m/a.mp3", "A", "one");
    const auto b = add("/m/b.mp3", "B", "two");
    std::mt19937 rng(7);
    store(a, random_vector(rng));
    store(b, random_vector(rng));
    auto got = similar(a);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, b);
    // With just two rows the mean lies halfway between them, so the centred vectors point in
    // opposite directions whatever the random values are. The dot product is about -1, and
    // rounding to tenths removes the small float error.
    EXPECT_EQ(bits(got[0].score), bits(-100.0f));

    const auto c = add("/m/c.mp3", "C", "three");
    const auto d = add("/m/d.mp3", "D", "four");
    // One vector is stored for both tracks, so they have the same direction after centring
    // wherever the mean lies, which gives 100.
    const auto same = random_vector(rng);
    store(c, same);
    store(d, same);
    got = similar(c);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].id, d);
    EXPECT_EQ(bits(got[0].score), bits(100.0f));
}

TEST_F(Embeddings, EmptyResults) {
    const auto a = add("/m/a.mp3", "A", "one");
    const auto b = add("/m/b.mp3", "B", "two");
    const auto none = add("/m/none.mp3", "N", "n");
    std::mt19937 rng(1);
    store(a, random_vector(rng));
    EXPECT_TRUE(similar(a).empty()) << "only the query is embedded";
    store(b, random_vector(rng));
    EXPECT_TRUE(similar(a, 0).empty()) << "limit 0";
    EXPECT_TRUE(similar(none).empty()) << "no embedding";
    EXPECT_TRUE(similar(9999).empty()) << "no such track";
    db_.exec("UPDATE tracks SET missing = 1 WHERE id = " + std::to_string(a));
    EXPECT_TRUE(similar(a).empty()) << "missing track";
    // The flag is taken back so that the next check has a single cause, the version of the
    // embedding.
    db_.exec("UPDATE tracks SET missing = 0 WHERE id = " + std::to_string(a));
    db_.exec("UPDATE track_embeddings SET version = 2 WHERE track_id = " + std::to_string(a));
    EXPECT_TRUE(similar(a).empty()) << "embedding of another version";
}

TEST_F(Embeddings, TheSameArtistAndTitleInOtherAsciiCaseIsLeftOut) {
    // The keys become "daft punk|Éclair" for the query and for the second track, but "daft
    // punk|éclair" for the third, because lower() in SQLite changes ASCII letters only. The third
    // is therefore a different song and is listed with 100, although its vector is the same.
    const auto q = add("/m/q.mp3", "Daft Punk", "Éclair");
    const auto ascii = add("/m/ascii.mp3", "DAFT PUNK", "ÉCLAIR");    // only ASCII letters differ
    const auto accent = add("/m/accent.mp3", "daft punk", "éclair");  // É vs é: not ASCII
    const auto other = add("/m/other.mp3", "Other", "Éclair");
    std::mt19937 rng(3);
    const auto base = random_vector(rng);
    store(q, base);
    store(ascii, base);  // identical: it would score 100
    store(accent, base);
    store(other, random_vector(rng));
    const auto got = similar(q);
    std::vector<std::int64_t> ids;
    for (const auto& s : got) ids.push_back(s.id);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ascii), 0);
    EXPECT_EQ(ids.size(), 2u);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].id, accent);
    EXPECT_EQ(bits(got[0].score), bits(100.0f));
}

TEST_F(Embeddings, TiesKeepReadOrderAndTheLimitKeepsTheBest) {
    std::mt19937 rng(11);
    const auto q = add("/m/q.mp3", "Q", "q");
    store(q, random_vector(rng));
    const auto tied = random_vector(rng);
    std::vector<std::int64_t> ties;
    for (int i = 0; i < 4; ++i) {
        // The title is the default, so the artist alone keeps these keys apart; with one artist
        // the tied tracks would still be listed, but the three others below need names of their
        // own in the same way.
        ties.push_back(add("/m/tie" + std::to_string(i) + ".mp3", "T" + std::to_string(i)));
        store(ties.back(), tied);
    }
    for (int i = 0; i < 3; ++i) {
        const auto id = add("/m/r" + std::to_string(i) + ".mp3", "R" + std::to_string(i));
        store(id, random_vector(rng));
    }
    const auto all = similar(q);
    ASSERT_EQ(all.size(), 7u);
    // The tied tracks come one after another, in the order the rows are read.
    std::vector<std::int64_t> read_order;
    // The expected order is taken from the actual read and not from the ids, because the query
    // promises no particular order.
    for (const auto& row : read_rows(db_)) {
        if (std::find(ties.begin(), ties.end(), row.id) != ties.end()) read_order.push_back(row.id);
    }
    std::vector<std::int64_t> tied_in_result;
    for (const auto& s : all) {
        if (std::find(ties.begin(), ties.end(), s.id) != ties.end()) tied_in_result.push_back(s.id);
    }
    EXPECT_EQ(tied_in_result, read_order);
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].score, all[i].score);

    const auto best3 = similar(q, 3);
    ASSERT_EQ(best3.size(), 3u);
    // A smaller limit must give the start of the full list, ties included, and not another choice
    // among equal scores.
    EXPECT_TRUE(std::equal(best3.begin(), best3.end(), all.begin()));
}

TEST_F(Embeddings, ScoresMatchASinglePrecisionReferenceBitForBit) {
    std::mt19937 rng(2024);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 24; ++i) {
        // Artists repeat after 13 tracks while the title stays the same, so tracks 0 and 13, 1 and
        // 14 and so on share a key and are left out of each other's results.
        ids.push_back(add("/m/" + std::to_string(i) + ".mp3", "A" + std::to_string(i % 13)));
        auto v = random_vector(rng);
        // Some pairs close together, so that scores sit near a rounding boundary and ties occur.
        if (i % 5 == 4) {
            v = read_rows(db_).back().vector;
            v[static_cast<std::size_t>(i)] += 1e-3f;
        }
        store(ids.back(), v);
    }
    // Odd stored vectors: shorter ones and a blob with trailing bytes, written behind the
    // catalogue's back (the store itself only accepts 1280 values).
    const auto short_one = add("/m/short.mp3", "S");
    // Ten bytes: 1.0, then -2.0, then two bytes that do not make up a float and are ignored.
    db_.exec("INSERT INTO track_embeddings VALUES (" + std::to_string(short_one) +
             ", 'discogs-effnet-bsdynamic-1', 1, x'0000803F000000C00000', x'', NULL, NULL, 1)");
    const auto empty_one = add("/m/empty.mp3", "E");
    // A single byte holds no whole float, so this vector is empty, yet its row still counts in the
    // mean's divisor.
    db_.exec("INSERT INTO track_embeddings VALUES (" + std::to_string(empty_one) +
             ", 'discogs-effnet-bsdynamic-1', 1, x'01', x'', NULL, NULL, 1)");
    ids.push_back(short_one);
    ids.push_back(empty_one);
    for (const auto q : ids) {
        // There are 26 rows and the limit is 60, so the whole list is compared and not just its
        // top.
        expect_same_bits(similar(q, 60), reference_similar(db_, q, 60),
                         "query " + std::to_string(q));
    }
    // The empty vector scores -0.0: after every +0.0 and before every negative score.
    const auto got = similar(ids[0], 1000);
    const auto empty =
        std::find_if(got.begin(), got.end(), [&](const Similar& s) { return s.id == empty_one; });
    ASSERT_NE(empty, got.end());
    EXPECT_EQ(bits(empty->score), bits(-0.0f));
}

// ---- The cache across changes ------------------------------------------------------------------

// What a handle opened afresh on the file answers.
std::vector<Similar> fresh_similar(const std::filesystem::path& path, std::int64_t q,
                                   std::size_t limit = 60) {
    // A new handle has nothing cached and must read the rows as they are now, which makes it the
    // measure for a handle that has lived through the changes.
    Library fresh = testing::open_or_die(path);
    auto r = fresh.similar_tracks(q, limit);
    EXPECT_TRUE(r.has_value()) << r.error().full();
    return r.value_or(std::vector<Similar>{});
}

// Bytes this process has read through system calls so far (SQLite reads pages with pread). Reading
// the count itself adds about 130 bytes.
std::optional<std::int64_t> bytes_read() {
    // This file exists on Linux. Where it cannot be opened, the loop does not run and the caller
    // gets no value.
    std::ifstream io("/proc/self/io");
    std::string name;
    std::int64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") return value;
    }
    return std::nullopt;
}

TEST_F(Embeddings, AfterEveryKindOfChangeOnEitherConnectionTheAnswerIsAFreshHandles) {
    std::mt19937 rng(99);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 30; ++i) {
        // Artists repeat so that some keys match; pairs of equal vectors give ties.
        ids.push_back(add("/m/" + std::to_string(i) + ".mp3", "A" + std::to_string(i % 11),
                          "t" + std::to_string(i % 7)));
        if (i % 6 == 5) {
            // Repeats the vector of the last row read, which gives two tracks with equal scores.
            store(ids.back(), read_rows(db_).back().vector);
        } else {
            store(ids.back(), random_vector(rng));
        }
    }
    const auto short_one = add("/m/short.mp3", "S");
    db_.exec("INSERT INTO track_embeddings VALUES (" + std::to_string(short_one) +
             ", 'discogs-effnet-bsdynamic-1', 1, x'0000803F000000C000', x'', NULL, NULL, 1)");
    // Opened before the changes, so this handle builds a cache of its own and has to notice
    // commits made through the others.
    Library other = testing::open_or_die(library_.path());
    const auto on = [&](Library& handle, std::int64_t id, std::vector<float> vector) {
        auto r = handle.store_embedding(id, embedding(std::move(vector)));
        ASSERT_TRUE(r.has_value()) << r.error().full();
    };
    // Without an embedding, these two tracks are queried from the start and must give empty
    // answers until their turn comes.
    const auto late = add("/m/late.mp3", "L");  // gets its embedding later
    const auto later = add("/m/later.mp3", "L2");

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // The changes build on each other and must stay in this order: a track can only come back
    // after it was marked missing, and the last change removes what the earlier ones stored.
    // ids[7] is replaced twice in a row, so a cache that went by a time in whole seconds could
    // miss the second vector.
    const std::vector<Change> changes = {
        {"nothing", [] {}},
        {"a setting on this connection", [&] { ASSERT_TRUE(library_.set_root("/elsewhere")); }},
        {"a rating on this connection", [&] { ASSERT_TRUE(library_.set_rating(ids[2], 4)); }},
        {"a setting on another connection", [&] { ASSERT_TRUE(other.set_root("/m")); }},
        {"a rating on another connection", [&] { ASSERT_TRUE(other.set_rating(ids[3], 2)); }},
        {"an embedding replaced on this connection",
         [&] { on(library_, ids[4], random_vector(rng)); }},
        {"an embedding replaced on another connection",
         [&] { on(other, ids[7], random_vector(rng)); }},
        {"the same embedding replaced again within the second",
         [&] { on(other, ids[7], random_vector(rng)); }},
        {"a replacement with the same values",
         [&] { on(other, ids[8], read_rows(db_)[8].vector); }},
        {"an embedding added on this connection", [&] { on(library_, late, random_vector(rng)); }},
        {"an embedding added on another connection", [&] { on(other, later, random_vector(rng)); }},
        {"a track marked missing",
         [&] { db_.exec("UPDATE tracks SET missing = 1 WHERE id = " + std::to_string(ids[1])); }},
        {"the track back again, in the middle of the read order",
         [&] { db_.exec("UPDATE tracks SET missing = 0 WHERE id = " + std::to_string(ids[1])); }},
        {"an artist renamed to match the query's key",
         [&] {
             // ids[0] has artist A0 and title t0, so both keys are now "a0|t0" and ids[5] has to
             // drop out of its results although no vector changed.
             db_.exec("UPDATE tracks SET artist = 'a0', title = 'T0' WHERE id = " +
                      std::to_string(ids[5]));
         }},
        {"a track deleted",
         [&] { db_.exec("DELETE FROM tracks WHERE id = " + std::to_string(ids[6])); }},
        {"an embedding of another version",
         [&] {
             db_.exec("UPDATE track_embeddings SET version = 2 WHERE track_id = " +
                      std::to_string(ids[9]));
         }},
        {"the short vector became a full one", [&] { on(other, short_one, random_vector(rng)); }},
        {"every embedding removed but one",
         [&] {
             // The mean is now the one vector left, and there is nothing to compare it with, so
             // every query ends up empty.
             db_.exec("DELETE FROM track_embeddings WHERE track_id <> " + std::to_string(ids[0]));
         }},
    };
    const std::vector<std::int64_t> queries = {ids[0],  ids[1], ids[4], ids[7],   ids[11],
                                               ids[29], late,   later,  short_one};
    for (const Change& change : changes) {
        change.apply();
        for (const auto q : queries) {
            const std::string what = std::string(change.what) + ", query " + std::to_string(q);
            // Asked after each change, so the cache has already been filled by the step before and
            // must be brought up to date, not built for the first time.
            const auto got = similar(q, 60);
            expect_same_bits(got, fresh_similar(library_.path(), q), what);
            // Two independent checks: the new handle runs the same library code and would share a
            // mistake in the formula, which the reference would show.
            expect_same_bits(got, reference_similar(db_, q, 60), what + " (reference)");
            // The other handle's cache follows the same changes.
            auto theirs = other.similar_tracks(q, 60);
            ASSERT_TRUE(theirs.has_value());
            expect_same_bits(*theirs, got, what + " (other handle)");
        }
    }

    // A second catalogue handle moved into this one must not keep the first one's rows.
    Library elsewhere = testing::open_or_die(dir_.path() / "other.db");
    library_ = std::move(elsewhere);
    // The new file has no tracks, so an answer with entries could only come from rows kept from
    // the old one.
    EXPECT_TRUE(similar(ids[0]).empty());
}

TEST_F(Embeddings, AWriteThatLeavesTheRowsAloneReadsNoVectors) {
    // More vectors than SQLite's page cache holds, so that reading them shows in the bytes read.
    std::mt19937 rng(5);
    std::vector<std::int64_t> ids;
    // One transaction for the whole batch saves a separate commit for each of the 700 tracks.
    db_.exec("BEGIN");
    for (int i = 0; i < 700; ++i) {
        ids.push_back(add("/m/" + std::to_string(i) + ".mp3", "A" + std::to_string(i)));
    }
    db_.exec("COMMIT");
    // Stored in one transaction, long ago (settled).
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(),
                                 "INSERT INTO track_embeddings VALUES (?1, "
                                 "'discogs-effnet-bsdynamic-1', 1, ?2, x'', NULL, NULL, 1)",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    db_.exec("BEGIN");
    for (const auto id : ids) {
        const auto v = random_vector(rng);
        sqlite3_bind_int64(insert, 1, id);
        // SQLite makes its own copy, because v ends with each round while the binding remains
        // until the next one.
        sqlite3_bind_blob(insert, 2, v.data(), static_cast<int>(v.size() * 4), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    db_.exec("COMMIT");
    Library other = testing::open_or_die(library_.path());
    if (!bytes_read()) GTEST_SKIP() << "no /proc/self/io";
    // The write is done before the count starts, so only the query is measured. The result
    // includes the roughly 130 bytes of reading the counter itself.
    const auto read_by = [&](const std::function<void()>& write) {
        write();
        const auto start = *bytes_read();
        EXPECT_EQ(similar(ids[0], 60).size(), 60u);
        return *bytes_read() - start;
    };
    const std::int64_t full = read_by([] {});
    // 700 vectors of 5120 bytes are 3,584,000 bytes, and at least half of that must show up. This
    // proves that the counter sees SQLite's reads, without which the upper limits below would mean
    // nothing.
    ASSERT_GT(full, 700 * 5120 / 2) << "the first call reads the vectors";

    constexpr std::int64_t kNothing = 1024;  // less than one page
    struct Case {
        const char* what;
        std::function<void()> write;
        std::int64_t at_most;
    };
    // The cases run in order on one handle, and each query leaves the cache up to date for the
    // next, so a limit covers just the write of its own case.
    const Case cases[] = {
        {"nothing written", [] {}, kNothing},
        {"a setting on this connection", [&] { ASSERT_TRUE(library_.set_root("/x")); }, kNothing},
        {"a rating on this connection", [&] { ASSERT_TRUE(library_.set_rating(ids[1], 3)); },
         kNothing},
        {"a note on this connection", [&] { ASSERT_TRUE(library_.set_notes(ids[2], "n")); },
         kNothing},
        // Another connection's commit is seen only as a new data version: the rows' small
        // columns are read, not their vectors.
        {"a setting on another connection", [&] { ASSERT_TRUE(other.set_root("/y")); }, full / 4},
        {"a title on another connection, same letters in another case",
         [&] { db_.exec("UPDATE tracks SET title = 'T' WHERE id = " + std::to_string(ids[3])); },
         full / 4},
        // One vector changed: it alone is read again.
        {"one embedding replaced",
         [&] { ASSERT_TRUE(other.store_embedding(ids[4], embedding(random_vector(rng)))); },
         full / 4},
    };
    for (const Case& c : cases) {
        EXPECT_LE(read_by(c.write), c.at_most) << c.what;
        // Reading little is worth nothing if the answer is stale, so it is also compared with that
        // of a new handle.
        expect_same_bits(similar(ids[0], 60), fresh_similar(library_.path(), ids[0]), c.what);
    }
}

TEST_F(Embeddings, WhileAnotherHandleWritesEveryAnswerIsAFreshHandlesAtSomeMoment) {
    std::mt19937 rng(17);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 40; ++i) {
        ids.push_back(add("/m/" + std::to_string(i) + ".mp3", "A" + std::to_string(i)));
        // The last ten tracks get no embedding yet, which leaves room for the writes to add some.
        if (i < 30) store(ids.back(), random_vector(rng));
    }
    // The writes, decided up front: replacements and additions, one commit each.
    std::vector<std::pair<std::int64_t, std::vector<float>>> writes;
    for (int k = 0; k < 16; ++k) {
        // Odd rounds add an embedding for tracks 30 to 37. Even rounds replace those of 0, 6, 12,
        // 18 and 24 and then start again: k = 10 gives 30 % 30 = 0, so track 0 is replaced a
        // second time.
        const auto id = k % 2 ? ids[static_cast<std::size_t>(30 + k / 2)]
                              : ids[static_cast<std::size_t>(k * 3 % 30)];
        writes.emplace_back(id, random_vector(rng));
    }
    // Track 0 is itself replaced by the writes. Tracks 9 and 21 are not, so their answers change
    // only through the other rows and the mean.
    const std::vector<std::int64_t> queries = {ids[0], ids[9], ids[21]};

    // The answers after each prefix of the writes, on a copy of the starting file.
    db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const auto copy = dir_.path() / "copy.db";
    std::filesystem::copy_file(library_.path(), copy);
    // Entry k holds the answers after k writes, so entry 0 is the starting state and 16 writes
    // give 17 entries.
    std::vector<std::map<std::int64_t, std::vector<Similar>>> states(1);
    {
        Library replay = testing::open_or_die(copy);
        for (std::size_t k = 0; k <= writes.size(); ++k) {
            if (k > 0) {
                ASSERT_TRUE(
                    replay.store_embedding(writes[k - 1].first, embedding(writes[k - 1].second)));
                states.emplace_back();
            }
            for (const auto q : queries) states[k][q] = fresh_similar(copy, q);
        }
    }

    // The writing thread has a handle of its own, so the two threads meet in the database file and
    // do not share a library object.
    Library writer = testing::open_or_die(library_.path());
    std::atomic<bool> done{false};
    // A jthread joins when it is destroyed. If an assertion below leaves the test early, the
    // thread still ends before the handle, the flag and the list it uses, because those were
    // declared before it.
    std::jthread thread([&] {
        for (const auto& [id, vector] : writes) {
            auto r = writer.store_embedding(id, embedding(vector));
            EXPECT_TRUE(r.has_value()) << r.error().full();
            // The pause leaves time for queries between the commits, so that states in the middle
            // can be seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        done = true;
    });
    std::size_t earliest = 0;  // answers never go back to an older state
    int answers = 0;
    // At least eight answers are checked even if the writer finishes first.
    while (!done || answers < 8) {
        const auto q = queries[static_cast<std::size_t>(answers) % queries.size()];
        const auto got = similar(q, 60);
        ++answers;
        // The search starts at the last state matched. An answer that mixed rows from two commits,
        // or fell back behind an earlier answer, runs off the end and fails.
        std::size_t k = earliest;
        while (k < states.size() && states[k][q] != got) ++k;
        ASSERT_LT(k, states.size())
            << "answer " << answers << " for " << q << " matches no state at or after " << earliest;
        earliest = k;
        if (done && answers > 1000) break;
    }
    thread.join();
    // After the join the writes are committed, so only the final state will do, not just some
    // state that once held.
    for (const auto q : queries) EXPECT_EQ(similar(q, 60), states.back()[q]);
}

}  // namespace
}  // namespace lumbra_library
