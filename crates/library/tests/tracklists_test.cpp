#include "lumbra_library/tracklists.hpp"

#include <gtest/gtest.h>

#include "lumbra_library/library.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

namespace fp = lumbra_engine::fingerprint;
using testing::RawDb;
using testing::TempDir;
using Postings = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class Fingerprints : public ::testing::Test {
  protected:
    Fingerprints()
        : library_(testing::open_or_die(dir_.path() / "library.db")), db_(library_.path()) {}
    std::int64_t add(const std::string& path, std::int64_t added_at = 1) {
        return testing::add_track(db_, path, added_at);
    }
    // (track, frame) of each posting of one hash.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bucket(const FingerprintIndex& index,
                                                                std::uint32_t hash) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& p : index.index.bucket(hash)) out.emplace_back(p.track, p.frame);
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir_;
    Library library_;
    RawDb db_;
};

TEST_F(Fingerprints, StoredBlobRoundTripsThroughTheIndex) {
    const auto id = add("/m/a.mp3");
    const std::vector<fp::Landmark> landmarks{{1, 2}, {258, 5}};
    ASSERT_TRUE(library_.store_fingerprint(id, landmarks).has_value());
    EXPECT_EQ(db_.rows("SELECT hex(landmarks), version, computed_at > 0 FROM track_fingerprints"),
              "01000000020000000201000005000000|1|1");

    auto index = library_.fingerprint_index();
    ASSERT_TRUE(index.has_value()) << index.error().full();
    EXPECT_EQ(index->tracks, 1u);
    const auto track = static_cast<std::uint32_t>(id);
    EXPECT_EQ(bucket(*index, 1), (Postings{{track, 2}}));
    EXPECT_EQ(bucket(*index, 258), (Postings{{track, 5}}));

    ASSERT_TRUE(library_.store_fingerprint(id, {}).has_value());  // replaced by an empty list
    EXPECT_EQ(db_.rows("SELECT length(landmarks) FROM track_fingerprints"), "0");
}

TEST_F(Fingerprints, WhatCountsAsFingerprintedAndIndexed) {
    const auto whole = add("/m/whole.mp3", 1);
    const auto thirteen = add("/m/thirteen.mp3", 2);
    const auto seven = add("/m/seven.mp3", 3);
    const auto missing = add("/m/missing.mp3", 4);
    const auto old = add("/m/old.mp3", 5);
    const auto none = add("/m/none.mp3", 6);
    const auto ins = [&](std::int64_t id, const std::string& hex, int version) {
        db_.exec("INSERT INTO track_fingerprints VALUES (" + std::to_string(id) + ", " +
                 std::to_string(version) + ", x'" + hex + "', 1)");
    };
    ins(whole, "0700000009000000", 1);
    ins(thirteen, "07000000030000000102030405", 1);  // one whole landmark, 5 bytes over
    ins(seven, "01020304050607", 1);                 // none
    ins(missing, "0700000001000000", 1);
    ins(old, "0700000002000000", 0);
    db_.exec("UPDATE tracks SET missing = 1 WHERE id = " + std::to_string(missing));
    // A row beyond the engine's 32-bit track field would alias track `whole`.
    const std::int64_t huge = (std::int64_t{1} << 32) + whole;
    db_.exec("INSERT INTO tracks (id, path, size, mtime, fingerprint, title, added_at) VALUES (" +
             std::to_string(huge) + ", '/m/huge.mp3', 1, 0, 'f', 't', 7)");
    ins(huge, "0700000004000000", 1);

    auto index = library_.fingerprint_index();
    ASSERT_TRUE(index.has_value()) << index.error().full();
    EXPECT_EQ(index->tracks, 3u);  // whole, thirteen, seven
    EXPECT_EQ(bucket(*index, 7), (Postings{{static_cast<std::uint32_t>(whole), 9},
                                           {static_cast<std::uint32_t>(thirteen), 3}}));

    const WorkList expected{{old, "/m/old.mp3"}, {none, "/m/none.mp3"}};
    EXPECT_EQ(library_.missing_fingerprints().value(), expected);
}

TEST_F(Fingerprints, SavingATracklist) {
    const auto a = add("/m/a.mp3");
    const auto gone = add("/m/gone.mp3");
    const auto c = add("/m/c.mp3");
    db_.exec("INSERT INTO recordings (id, path, recorded_at) VALUES (7, '/r/set.wav', 1)");
    db_.exec("DELETE FROM tracks WHERE id = " + std::to_string(gone));
    const auto u = [](std::int64_t id) { return static_cast<std::uint32_t>(id); };
    const std::vector<fp::Found> found{
        {std::nullopt, u(a), 0.0f, 95.5f, 1.0f, 12.25f, 80},
        {50.0f, u(gone), 40.0f, 60.0f, 1.0f, 0.0f, 40},
        {91.0f, u(c), 90.0f, 300.0f, 0.97f, 1.5f, 120},
    };
    ASSERT_TRUE(library_.save_tracklist(7, found).has_value());
    EXPECT_EQ(db_.rows("SELECT position, track_id, heard_from, heard_until, leads_from, "
                       "round(rate, 6), track_at, votes FROM recording_tracks ORDER BY position"),
              "0|" + std::to_string(a) + "|0.0|95.5|NULL|1.0|12.25|80\n2|" + std::to_string(c) +
                  "|90.0|300.0|91.0|0.97|1.5|120");
    EXPECT_EQ(db_.scalar("SELECT matched_at > 0 FROM recordings"), "1");

    ASSERT_TRUE(library_.save_tracklist(7, {found[0]}).has_value());
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM recording_tracks"), "1");

    // A failing save keeps the old tracklist and matched_at.
    db_.exec("UPDATE recordings SET matched_at = 5");
    db_.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE OF matched_at ON recordings BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END");
    auto r = library_.save_tracklist(7, found);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "refused");
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM recording_tracks"), "1");
    EXPECT_EQ(db_.scalar("SELECT matched_at FROM recordings"), "5");
}

TEST(Tidied, Rules) {
    const auto row = [](std::optional<std::int64_t> id, double from, double until,
                        std::optional<double> leads, std::optional<double> rate,
                        std::optional<double> at, std::optional<std::uint32_t> votes) {
        return TracklistRow{RecordingTrack{id, from, leads, until, rate, at}, votes};
    };
    struct Case {
        const char* name;
        std::vector<TracklistRow> rows;
        std::vector<RecordingTrack> shown;
    };
    const std::int64_t huge = std::int64_t{1} << 32;
    const Case cases[] = {
        {"absent rate and offset become 1 and 0",
         {row(3, 10, 20, std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
         {{3, 10, std::nullopt, 20, 1.0, 0.0}}},
        {"one track's pieces 30 s apart merge",
         {row(3, 0, 100, 5.0, 1.0, 0.0, 50), row(3, 130, 200, std::nullopt, 1.0, 130.0, 60)},
         {{3, 0, 5.0, 200, 1.0, 0.0}}},
        {"a deleted track's row follows known tracks of an equal key",
         {row(std::nullopt, 40, 50, std::nullopt, 1.02, 3.0, 9),
          row(4, 40, 80, std::nullopt, 1.0, 0.0, 9)},
         {{4, 40, std::nullopt, 80, 1.0, 0.0}, {std::nullopt, 40, std::nullopt, 50, 1.02, 3.0}}},
        {"ordered by leads_from, else heard_from",
         {row(5, 0, 300, 120.0, 1.0, 0.0, 9), row(6, 60, 200, std::nullopt, 1.0, 0.0, 9),
          row(std::nullopt, 10, 20, std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
         {{std::nullopt, 10, std::nullopt, 20, std::nullopt, std::nullopt},
          {6, 60, std::nullopt, 200, 1.0, 0.0},
          {5, 0, 120.0, 300, 1.0, 0.0}}},
        {"an id beyond 32 bits is never merged into the track it would alias",
         {row(1, 0, 100, std::nullopt, 1.0, 0.0, 50),
          row(huge + 1, 110, 200, std::nullopt, 1.0, 0.0, 50)},
         {{1, 0, std::nullopt, 100, 1.0, 0.0}, {huge + 1, 110, std::nullopt, 200, 1.0, 0.0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recordings::tidied(c.rows), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace lumbra_library
