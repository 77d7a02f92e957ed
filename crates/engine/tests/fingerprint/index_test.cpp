#include "lumbra_engine/fingerprint_index.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fingerprint/synth.hpp"

namespace lumbra_engine::fingerprint {
namespace {

constexpr std::uint32_t kRate = 16000;

std::vector<Pair> cut_pairs(const std::vector<float>& x, double from, double seconds) {
    const auto a = static_cast<std::size_t>(from * kRate);
    const auto n = static_cast<std::size_t>(seconds * kRate);
    return pairs(peaks(std::span<const float>(x).subspan(a, n), kRate));
}

// Landmarks of a synthetic pair list: `count` copies of one hash at frames 0, 10, 20, ...
std::vector<Landmark> repeated(std::uint32_t hash, std::size_t count) {
    std::vector<Landmark> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back({hash, static_cast<std::uint32_t>(10 * i)});
    return out;
}

TEST(IndexBuild, BucketsKeepInputOrderAndSkipDamagedHashes) {
    const std::vector<TrackLandmarks> tracks = {
        {9, {{5, 100}, {7, 1}, {5, 50}}},
        {2, {{5, 3}, {kHashCount, 4}, {0xFFFFFFFF, 5}, {kHashCount - 1, 6}}},
    };
    const Index index = Index::build(tracks);
    EXPECT_EQ(index.postings(), 5u);
    const auto b5 = index.bucket(5);
    ASSERT_EQ(b5.size(), 3u);
    EXPECT_EQ(b5[0].track, 9u);
    EXPECT_EQ(b5[0].frame, 100u);
    EXPECT_EQ(b5[1].frame, 50u);
    EXPECT_EQ(b5[2].track, 2u);
    EXPECT_EQ(index.bucket(7).size(), 1u);
    ASSERT_EQ(index.bucket(kHashCount - 1).size(), 1u);
    EXPECT_EQ(index.bucket(kHashCount - 1)[0].frame, 6u);
    EXPECT_TRUE(index.bucket(kHashCount).empty());
    EXPECT_TRUE(Index::build({}).search(pairs(std::vector<Peak>{{0, 10}, {3, 20}}), 4).empty());
}

TEST(IndexSearch, EmptyOrUnreachableQueriesFindNothing) {
    const Index index = Index::build(std::vector<TrackLandmarks>{{1, repeated(landmark_hash(10, 0, 1), 50)}});
    EXPECT_TRUE(index.search({}, 4).empty());
    // dt 1 maps to round(s) = 1 at every speed, outside 2..48.
    const std::vector<Pair> query(20, Pair{0, 10, 0, 1});
    EXPECT_TRUE(index.search(query, 4).empty());
}

TEST(IndexSearch, FindsACutAtItsOffsetAndAFasterPlayAtItsSpeed) {
    std::vector<testing::Track> library;
    std::vector<TrackLandmarks> input;
    for (unsigned id = 1; id <= 4; ++id) {
        library.push_back(testing::make_track(100 + id, 40.0));
        input.push_back({id * 10, landmarks(testing::render(library.back(), kRate), kRate)});
    }
    const Index index = Index::build(input);

    // Track 30 cut at 12 s, unchanged: the vote sum over neighbouring bins can tie the speeds
    // next to 1.0, and a tie keeps the lower speed, so allow one step.
    const std::vector<float> third = testing::render(library[2], kRate);
    const std::vector<Hit> same = index.search(cut_pairs(third, 12.0, 15.0), 4);
    ASSERT_FALSE(same.empty());
    EXPECT_EQ(same[0].track, 30u);
    EXPECT_NEAR(same[0].speed, 1.0f, 0.0051f);
    EXPECT_NEAR(same[0].offset, 12.0f, 0.1f);
    for (std::size_t i = 1; i < same.size(); ++i) EXPECT_LT(same[i].votes, same[0].votes / 4);

    // Track 20 played 4 % faster with its pitch kept, cut at 10 s of the faster play.
    const std::vector<float> faster = testing::render(library[1], kRate, 1.04);
    const std::vector<Hit> fast = index.search(cut_pairs(faster, 10.0, 15.0), 4);
    ASSERT_FALSE(fast.empty());
    EXPECT_EQ(fast[0].track, 20u);
    EXPECT_NEAR(fast[0].speed, 1.04f, 0.0051f);
    EXPECT_NEAR(fast[0].offset, 10.4f, 0.15f);
}

TEST(IndexSearch, EqualVotesComeOutInAscendingTrackId) {
    const std::vector<Landmark> same = landmarks(testing::render(testing::make_track(7, 20.0), kRate), kRate);
    const Index index = Index::build(std::vector<TrackLandmarks>{{8, same}, {3, same}, {5, same}});
    const std::vector<float> x = testing::render(testing::make_track(7, 20.0), kRate);
    const std::vector<Hit> hits = index.search(cut_pairs(x, 2.0, 15.0), 4);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].track, 3u);
    EXPECT_EQ(hits[1].track, 5u);
    EXPECT_EQ(hits[2].track, 8u);
    EXPECT_EQ(hits[0].votes, hits[2].votes);
    EXPECT_EQ(hits[0].speed, hits[2].speed);
    EXPECT_EQ(hits[0].offset, hits[2].offset);
}

TEST(IndexSearch, ABucketOfMoreThan3000PostingsIsSkipped) {
    const std::uint32_t hash = landmark_hash(40, 5, 10);
    const std::vector<Pair> query = {{0, 40, 5, 10}};
    for (std::size_t size : {3000u, 3001u}) {
        SCOPED_TRACE(size);
        const Index index = Index::build(std::vector<TrackLandmarks>{{1, repeated(hash, size)}});
        const std::vector<Hit> hits = index.search(query, 4);
        if (size == 3000) {
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0].track, 1u);
            // Postings every 10 frames: bins 5 apart, so no neighbour sums; frame 0 at 0 s.
            EXPECT_EQ(hits[0].votes, 1u);
            EXPECT_EQ(hits[0].offset, 0.0f);
        } else {
            EXPECT_TRUE(hits.empty());
        }
    }
}

TEST(IndexSearch, VotesOfAdjacentOffsetBinsAddUp) {
    // One query pair at frame 0 against postings at frames 100, 102 and 104: bins 50, 51, 52.
    const std::uint32_t hash = landmark_hash(60, -3, 20);
    const Index index = Index::build(std::vector<TrackLandmarks>{{4, {{hash, 100}, {hash, 102}, {hash, 104}, {hash, 104}}}});
    const std::vector<Hit> hits = index.search(std::vector<Pair>{{0, 60, -3, 20}}, 1);
    ASSERT_EQ(hits.size(), 1u);
    // Bin 51 collects 1 + its neighbours 1 and 2 = 4; bin 52 collects 2 + 1 = 3.
    EXPECT_EQ(hits[0].votes, 4u);
    EXPECT_FLOAT_EQ(hits[0].offset, 51 * 0.032f);
    // Every speed whose round(s * 20) is 20 sees the same keys (0.975 rounds 19.5 up); the
    // lowest one is kept.
    EXPECT_FLOAT_EQ(hits[0].speed, 0.975f);
}

TEST(IndexSearch, LimitKeepsTheMostVoted) {
    // Six tracks holding 1..6 copies of the query's landmark at distinct far-apart frames.
    const std::uint32_t hash = landmark_hash(30, 7, 9);
    std::vector<TrackLandmarks> input;
    for (std::uint32_t t = 1; t <= 6; ++t) {
        std::vector<Landmark> l;
        for (std::uint32_t k = 0; k < t; ++k) l.push_back({hash, 500});
        input.push_back({t, l});
    }
    const Index index = Index::build(input);
    const std::vector<Hit> hits = index.search(std::vector<Pair>{{0, 30, 7, 9}}, 4);
    ASSERT_EQ(hits.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(hits[i].track, 6 - i);
        EXPECT_EQ(hits[i].votes, 6 - i);
    }
}

}  // namespace
}  // namespace lumbra_engine::fingerprint
