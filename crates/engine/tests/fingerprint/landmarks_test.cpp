#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "fingerprint/spectrum.hpp"
#include "fingerprint/synth.hpp"
#include "lumbra_engine/fingerprint.hpp"

namespace lumbra_engine::fingerprint {
namespace {

bool sorted_by_frame_then_bin(const std::vector<Peak>& p) {
    return std::is_sorted(p.begin(), p.end(), [](const Peak& a, const Peak& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
    });
}

TEST(ReachMaxima, EqualsTheLargestOfEachBinsNeighbourhood) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-14.0f, 5.0f);
    for (int round = 0; round < 50; ++round) {
        float row[kBins];
        float top[kBins];
        for (float& v : row) v = dist(rng);
        reach_maxima(row, top);
        for (int b = 0; b < kBins; ++b) {
            const float want =
                *std::max_element(row + std::max(b - 10, 0), row + std::min(b + 10, kBins - 1) + 1);
            ASSERT_EQ(top[b], want) << "bin " << b;
        }
    }
}

TEST(Peaks, SilenceKeepsTheLowestTwelveBinsOfEachSlicesFirstFrame) {
    for (std::uint32_t rate : {16000u, 44100u}) {
        SCOPED_TRACE(rate);
        // 2 s: (32000 - 1024) / 256 + 1 = 122 frames, slices 0..61 and 62..121.
        const std::vector<float> silence(2 * rate, 0.0f);
        std::vector<Peak> want;
        for (std::uint32_t frame : {0u, 62u}) {
            for (std::uint16_t bin = 2; bin <= 13; ++bin) want.push_back({frame, bin});
        }
        EXPECT_EQ(peaks(silence, rate), want);
    }
}

TEST(Peaks, ShortSignalStillHasOneFrame) {
    const std::vector<float> tiny(300, 0.0f);
    const std::vector<Peak> p = peaks(tiny, 16000);
    ASSERT_EQ(p.size(), 12u);
    EXPECT_EQ(p.front(), (Peak{0, 2}));
    EXPECT_EQ(p.back(), (Peak{0, 13}));
    EXPECT_TRUE(peaks({}, 16000).size() == 12u);
    EXPECT_TRUE(peaks(tiny, 0).empty());
}

TEST(Peaks, ToneBurstPeaksInItsBinAndTime) {
    // 2 kHz (bin 128) from 1.00 to 1.20 s in quiet noise, at 44.1 kHz.
    const std::uint32_t rate = 44100;
    std::mt19937 rng(2);
    std::normal_distribution<float> hiss(0.0f, 1e-4f);
    std::vector<float> x(3 * rate);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = hiss(rng);
        const double t = static_cast<double>(i) / rate;
        if (t >= 1.0 && t < 1.2) x[i] += static_cast<float>(0.5 * std::sin(2 * M_PI * 2000.0 * t));
    }
    const std::vector<Peak> p = peaks(x, rate);
    const auto burst = std::find_if(p.begin(), p.end(), [](const Peak& k) { return k.bin == 128; });
    ASSERT_NE(burst, p.end());
    EXPECT_GE(burst->frame, 58u);  // frames whose 64 ms span reaches into the burst
    EXPECT_LE(burst->frame, 75u);
}

TEST(Peaks, AtMostTwelveASlicePerBlockAcrossBlockBoundaries) {
    // 130 s spans three blocks; slice 60 (frames 3720..3781) straddles the first boundary.
    const testing::Track track = testing::make_track(21, 130.0);
    const std::vector<float> x = testing::render(track, 16000);
    const std::vector<Peak> p = peaks(x, 16000);
    ASSERT_TRUE(sorted_by_frame_then_bin(p));
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> per_slice_and_block;
    for (const Peak& k : p) {
        ASSERT_GE(k.bin, 2);
        ASSERT_LE(k.bin, 255);
        ++per_slice_and_block[{k.frame / 3750, k.frame / 62}];
    }
    for (const auto& [key, n] : per_slice_and_block) EXPECT_LE(n, 12) << key.second;
    const int straddle = per_slice_and_block[{0, 60}] + per_slice_and_block[{1, 60}];
    EXPECT_GT(straddle, 12);        // thinned separately on each side
    EXPECT_GT(p.size(), 130u * 8);  // dense material keeps most of its slices full
}

TEST(Pairs, FollowTheFanOutAndReachRules) {
    struct Case {
        const char* name;
        std::vector<Peak> peaks;
        std::vector<Pair> want;
    };
    const Case cases[] = {
        {"same frame never pairs; two frames later pairs with both",
         {{10, 50}, {10, 60}, {12, 55}},
         {{10, 50, 5, 2}, {10, 60, -5, 2}}},
        {"the next frame is passed over without ending the scan",
         {{10, 50}, {11, 50}, {13, 50}},
         {{10, 50, 0, 3}, {11, 50, 0, 2}}},
        {"49 frames later is out of reach", {{0, 100}, {49, 100}}, {}},
        {"48 frames later is in reach", {{0, 100}, {48, 148}}, {{0, 100, 48, 48}}},
        {"more than 48 bins apart is skipped, later peaks still pair",
         {{0, 100}, {2, 149}, {3, 52}},
         {{0, 100, -48, 3}}},
        {"at most three pairs per anchor",
         {{0, 100}, {2, 101}, {3, 102}, {4, 103}, {5, 104}},
         {{0, 100, 1, 2},
          {0, 100, 2, 3},
          {0, 100, 3, 4},
          {2, 101, 2, 2},
          {2, 101, 3, 3},
          {3, 102, 2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pairs(c.peaks), c.want);
    }
}

TEST(Landmarks, HashPacksBinDbinAndDt) {
    EXPECT_EQ(landmark_hash(255, 48, 48), 2096176u);
    EXPECT_EQ(landmark_hash(2, -48, 2), 17410u);
    EXPECT_LT(landmark_hash(255, 48, 63), kHashCount);
}

TEST(Landmarks, AreTheHashedPairsOfThePeaks) {
    const std::vector<float> x = testing::render(testing::make_track(5, 12.0), 44100);
    const std::vector<Pair> p = pairs(peaks(x, 44100));
    const std::vector<Landmark> l = landmarks(x, 44100);
    ASSERT_EQ(l.size(), p.size());
    ASSERT_GT(l.size(), 100u);
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(l[i], (Landmark{landmark_hash(p[i].bin, p[i].dbin, p[i].dt), p[i].frame}));
        ASSERT_LT(l[i].hash, kHashCount);
    }
}

TEST(LandmarkBlob, RoundTripsInLittleEndianRecordsOfEightBytes) {
    const std::vector<Landmark> l = {{17410, 0}, {2096176, 0x01020304}, {0xFFFFFFFF, 7}};
    const std::vector<std::uint8_t> blob = encode_landmarks(l);
    const std::vector<std::uint8_t> want_start = {0x02, 0x44, 0x00, 0x00, 0, 0, 0, 0,
                                                  0x30, 0xFC, 0x1F, 0x00, 4, 3, 2, 1};
    ASSERT_EQ(blob.size(), 24u);
    EXPECT_TRUE(std::equal(want_start.begin(), want_start.end(), blob.begin()));
    EXPECT_EQ(decode_landmarks(blob), l);

    std::vector<std::uint8_t> damaged = blob;
    damaged.resize(21);  // a torn last record is dropped, not read past the end
    EXPECT_EQ(decode_landmarks(damaged), (std::vector<Landmark>{l[0], l[1]}));
    EXPECT_TRUE(decode_landmarks({}).empty());
}

}  // namespace
}  // namespace lumbra_engine::fingerprint
