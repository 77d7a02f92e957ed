#include "lumbra_engine/fingerprint_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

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
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({hash, static_cast<std::uint32_t>(10 * i)});
    return out;
}

// The search as plainly stated: one key per vote over (track, speed, offset bin), one sort, runs
// with their adjacent bins, best per track in key order.
std::vector<Hit> reference_search(const Index& index, std::span<const Pair> query,
                                  std::size_t limit) {
    std::vector<std::uint64_t> keys;
    for (int e = -20; e <= 20; ++e) {
        const float s = 1.0f + 0.005f * static_cast<float>(e);
        for (const Pair& p : query) {
            const float g = std::round(s * static_cast<float>(p.dt));
            if (g < 2.0f || g > 48.0f) continue;
            const auto bucket =
                index.bucket(landmark_hash(p.bin, p.dbin, static_cast<std::uint32_t>(g)));
            if (bucket.size() > 3000) continue;
            for (const auto& posting : bucket) {
                const float bin = std::round(
                    (static_cast<float>(posting.frame) - s * static_cast<float>(p.frame)) * 0.5f);
                keys.push_back(
                    std::uint64_t{posting.track} << 28 | static_cast<std::uint64_t>(e + 20) << 22 |
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(bin) + (1 << 21)));
            }
        }
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<std::uint64_t, std::uint32_t>> runs;
    for (std::uint64_t k : keys) {
        if (!runs.empty() && runs.back().first == k) {
            ++runs.back().second;
        } else {
            runs.push_back({k, 1});
        }
    }
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::uint32_t votes = runs[i].second;
        if (i > 0 && runs[i].first - runs[i - 1].first == 1) votes += runs[i - 1].second;
        if (i + 1 < runs.size() && runs[i + 1].first - runs[i].first == 1)
            votes += runs[i + 1].second;
        const std::uint64_t key = runs[i].first;
        const Hit hit{static_cast<std::uint32_t>(key >> 28),
                      1.0f + 0.005f * (static_cast<float>((key >> 22) & 63) - 20.0f),
                      static_cast<float>(static_cast<std::int64_t>(key & 0x3FFFFF) - (1 << 21)) *
                          2.0f * 0.016f,
                      votes};
        if (hits.empty() || hits.back().track != hit.track) {
            hits.push_back(hit);
        } else if (votes > hits.back().votes) {
            hits.back() = hit;
        }
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.votes > b.votes; });
    if (hits.size() > limit) hits.resize(limit);
    return hits;
}

TEST(IndexSearch, AgreesWithThePlainlyStatedSearch) {
    // Few distinct hashes and clustered frames, so that votes, neighbours and ties abound; track
    // ids spread wide so that the keys use many bits.
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> bin(2, 12), dbin(-3, 3), dt(2, 48), small(0, 400);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::vector<TrackLandmarks> input;
        // The last three are small: too few votes to rank at the lower limits below.
        const std::pair<std::uint32_t, int> tracks[] = {
            {3, 2000}, {70000, 2000}, {12, 2000}, {0x80000001u, 2000}, {999, 2000}, {4, 2000},
            {5, 40},   {6, 10},       {7, 3}};
        for (const auto& [id, size] : tracks) {
            TrackLandmarks t{id, {}};
            for (int k = 0; k < size; ++k) {
                t.landmarks.push_back({landmark_hash(bin(rng), dbin(rng), dt(rng)),
                                       static_cast<std::uint32_t>(small(rng) * (round % 3 + 1))});
            }
            input.push_back(std::move(t));
        }
        const Index index = Index::build(input);
        std::vector<Pair> query;
        for (int k = 0; k < 1000; ++k) {  // over 1,024 keys a speed: the radix sort
            query.push_back(
                {static_cast<std::uint32_t>(small(rng)), static_cast<std::uint16_t>(bin(rng)),
                 static_cast<std::int16_t>(dbin(rng)), static_cast<std::uint32_t>(dt(rng))});
        }
        // Limits below the number of tracks let the search pass over tracks that cannot rank.
        for (std::size_t limit : {10u, 3u, 1u}) {
            EXPECT_EQ(index.search(query, limit), reference_search(index, query, limit));
        }
    }
}

TEST(IndexSearch, AgreesWithThePlainlyStatedSearchOverTracksOfRealLength) {
    // Tracks of six minutes of frames and a 15-s query, one track holding a played passage at
    // a speed off 1: the search passes over most tracks by their bounds. A query of an hour's
    // frames widens them.
    struct Case {
        std::uint32_t frame_base;
        std::uint32_t query_frames;
        float speed;
    };
    const Case cases[] = {
        {0, 937, 1.0f}, {0, 937, 1.03f}, {5000, 937, 0.94f}, {0, 937, 1.1f}, {0, 200000, 1.0f}};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> bin(2, 30), dbin(-6, 6), dt(2, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame_base);
        SCOPED_TRACE(c.speed);
        std::uniform_int_distribution<std::uint32_t> frame(0, 22320);
        std::uniform_int_distribution<std::uint32_t> q_frame(0, c.query_frames - 1);
        std::vector<TrackLandmarks> input;
        for (std::uint32_t id = 1; id <= 60; ++id) {
            TrackLandmarks t{id * 7, {}};
            for (int k = 0; k < 3000; ++k) {
                t.landmarks.push_back(
                    {landmark_hash(bin(rng), dbin(rng), dt(rng)), c.frame_base + frame(rng)});
            }
            input.push_back(std::move(t));
        }
        std::vector<Pair> query;
        for (int k = 0; k < 600; ++k) {
            query.push_back({q_frame(rng), static_cast<std::uint16_t>(bin(rng)),
                             static_cast<std::int16_t>(dbin(rng)),
                             static_cast<std::uint32_t>(dt(rng))});
        }
        // The played passage: some of the query's pairs in track 21 at 3000 frames on, stretched
        // by the speed.
        for (int k = 0; k < 150; ++k) {
            const Pair& p = query[static_cast<std::size_t>(k)];
            const auto stretched = static_cast<std::uint32_t>(std::lround(c.speed * p.dt));
            if (stretched < 2 || stretched > 48) continue;
            input[2].landmarks.push_back({landmark_hash(p.bin, p.dbin, stretched),
                                          c.frame_base + 3000 +
                                              static_cast<std::uint32_t>(std::lround(
                                                  c.speed * static_cast<float>(p.frame)))});
        }
        const Index index = Index::build(input);
        for (std::size_t limit : {10u, 3u, 1u}) {
            EXPECT_EQ(index.search(query, limit), reference_search(index, query, limit)) << limit;
        }
    }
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
    const Index index =
        Index::build(std::vector<TrackLandmarks>{{1, repeated(landmark_hash(10, 0, 1), 50)}});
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
    const std::vector<Landmark> same =
        landmarks(testing::render(testing::make_track(7, 20.0), kRate), kRate);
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

TEST(IndexSearch, ACommonBucketCountsForTheTracksTheRarerOnesPointTo) {
    // Track 1 has one rare landmark and one in a bucket that track 2 fills with `common` postings.
    const std::uint32_t rare = landmark_hash(40, 5, 10);
    const std::uint32_t shared = landmark_hash(60, -3, 12);
    const Pair rare_pair = {0, 40, 5, 10};
    const Pair shared_pair = {0, 60, -3, 12};
    struct Case {
        const char* name;
        std::size_t common;
        std::vector<Pair> query;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> want;  // (track, votes)
    };
    const Case cases[] = {
        {"a bucket of 3,000 counts for every track",
         2999,
         {rare_pair, shared_pair},
         {{1, 2}, {2, 1}}},
        {"over 3,000, for the track the rare bucket found",
         3000,
         {rare_pair, shared_pair},
         {{1, 2}}},
        {"over 3,000 alone, for nobody", 3000, {shared_pair}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Index index = Index::build(std::vector<TrackLandmarks>{
            {1, {{rare, 100}, {shared, 100}}}, {2, repeated(shared, c.common)}});
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        for (const Hit& h : index.search(c.query, 4)) {
            got.emplace_back(h.track, h.votes);
            if (h.track == 1) {
                EXPECT_FLOAT_EQ(h.offset, 100 * 0.016f);
            }
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(IndexSearch, VotesOfAdjacentOffsetBinsAddUp) {
    // One query pair at frame 0 against postings at frames 100, 102 and 104: bins 50, 51, 52.
    const std::uint32_t hash = landmark_hash(60, -3, 20);
    const Index index = Index::build(
        std::vector<TrackLandmarks>{{4, {{hash, 100}, {hash, 102}, {hash, 104}, {hash, 104}}}});
    const std::vector<Hit> hits = index.search(std::vector<Pair>{{0, 60, -3, 20}}, 1);
    ASSERT_EQ(hits.size(), 1u);
    // Bin 51 collects 1 + its neighbours 1 and 2 = 4; bin 52 collects 2 + 1 = 3.
    EXPECT_EQ(hits[0].votes, 4u);
    EXPECT_FLOAT_EQ(hits[0].offset, 51 * 0.032f);
    // Every speed whose round(s * 20) is 20 sees the same keys (0.975 rounds 19.5 up); the
    // lowest one is kept.
    EXPECT_FLOAT_EQ(hits[0].speed, 0.975f);
}

TEST(IndexSearch, AdjacentBinsNeverReachIntoTheNextTrack) {
    // Track 3's bin 511 and track 4's bin 0 sit side by side in a sort key of 9 offset bits.
    const std::uint32_t hash = landmark_hash(50, 1, 20);
    const Index index =
        Index::build(std::vector<TrackLandmarks>{{3, {{hash, 1022}}}, {4, {{hash, 0}}}});
    const std::vector<Hit> hits = index.search(std::vector<Pair>{{0, 50, 1, 20}}, 4);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].votes, 1u);
    EXPECT_EQ(hits[1].votes, 1u);
    EXPECT_FLOAT_EQ(hits[0].offset, 511 * 0.032f);
    EXPECT_FLOAT_EQ(hits[1].offset, 0.0f);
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
