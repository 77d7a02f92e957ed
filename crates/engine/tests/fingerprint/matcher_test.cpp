// A whole set matched against a small library: generated tracks, a crossfaded mix with a
// tempo-stretched second track and noise, written as a 24-bit take, streamed, windowed and
// searched the way the set matcher does it, and turned into a tracklist.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>

#include "fingerprint/probe_windows.hpp"
#include "fingerprint/recording_stream.hpp"
#include "fingerprint/synth.hpp"
#include "fingerprint/take_file.hpp"
#include "lumbra_engine/fingerprint_index.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_engine/tracklist.hpp"

namespace lumbra_engine::fingerprint {
namespace {

constexpr std::uint32_t kMixRate = 44100;
constexpr std::uint32_t kTrackA = 11;
constexpr std::uint32_t kTrackB = 12;
constexpr float kCrossfade = 90.0f;

using testing::match;

class Matcher : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::vector<TrackLandmarks> input;
        for (std::uint32_t id = kTrackA; id < kTrackA + 6; ++id) {
            tracks_.push_back(testing::make_track(1000 + id, 120.0));
            input.push_back({id, landmarks(testing::render(tracks_.back(), 16000), 16000)});
        }
        index_ = new Index(Index::build(input));
        a_ = testing::render(tracks_[0], kMixRate);
        b_ = testing::render(tracks_[1], kMixRate);
    }
    static void TearDownTestSuite() {
        delete index_;
        index_ = nullptr;
        tracks_.clear();
        a_.clear();
        b_.clear();
    }

    // B stretched by `tempo` with its pitch kept, by sox, at the mix rate.
    static std::vector<float> stretched_b(double tempo) {
        testing::TakeOptions mono;
        mono.channels = 1;
        const auto in = testing::write_take("b.wav", b_, mono);
        const auto out = testing::test_dir() / "b-tempo.wav";
        const std::string command = "sox -q '" + in.string() + "' -b 24 '" + out.string() +
                                    "' tempo " + std::to_string(tempo);
        if (std::system(command.c_str()) != 0) return {};
        auto stream = open_wav_stream(out);
        if (!stream) return {};
        auto samples = read_frames(*stream, 0, stream->frames());
        return samples ? *samples : std::vector<float>{};
    }

    // A from 0 s, crossfading into B over 90..100 s, 130 s long, white noise at 10 dB SNR.
    static std::vector<float> mix(const std::vector<float>& b) {
        const std::vector<float>& a = a_;
        const std::size_t n = 130 * kMixRate;
        std::vector<float> out(n, 0.0f);
        double power = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kMixRate;
            const double fade = std::clamp((t - kCrossfade) / 10.0, 0.0, 1.0);
            const std::size_t j = i - static_cast<std::size_t>(kCrossfade) * kMixRate;
            const double va = i < a.size() ? a[i] * (1.0 - fade) : 0.0;
            const double vb = t >= kCrossfade && j < b.size() ? b[j] * fade : 0.0;
            out[i] = static_cast<float>(va + vb);
            power += double{out[i]} * out[i];
        }
        // Gaussian noise by Box-Muller over a cheap generator: this runs over millions of samples.
        const double sigma = std::sqrt(power / n / 10.0);
        std::minstd_rand rng(77);
        const auto uniform = [&] { return (static_cast<double>(rng()) + 1.0) / 2147483648.0; };
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            const double r = sigma * std::sqrt(-2.0 * std::log(uniform()));
            const double phi = 2.0 * std::numbers::pi * uniform();
            out[i] = static_cast<float>(out[i] + r * std::cos(phi));
            out[i + 1] = static_cast<float>(out[i + 1] + r * std::sin(phi));
        }
        return out;
    }

    static inline std::vector<testing::Track> tracks_;
    static inline Index* index_ = nullptr;
    static inline std::vector<float> a_;  // tracks A and B at the mix rate
    static inline std::vector<float> b_;
};

void expect_a_then_b(const std::vector<Found>& list, double tempo) {
    ASSERT_EQ(list.size(), 2u);
    const Found& a = list[0];
    const Found& b = list[1];
    EXPECT_EQ(a.track, kTrackA);
    EXPECT_EQ(a.strong_at, 0.0f);
    EXPECT_EQ(a.start, 0.0f);
    EXPECT_GE(a.end, 90.0f);
    EXPECT_LE(a.end, 115.0f);
    EXPECT_NEAR(a.speed, 1.0f, 0.015f);
    EXPECT_NEAR(a.offset, 0.0f, 2.0f);

    EXPECT_EQ(b.track, kTrackB);
    ASSERT_TRUE(b.strong_at.has_value());
    EXPECT_GE(*b.strong_at, kCrossfade - 5.0f);
    EXPECT_LE(*b.strong_at, kCrossfade + 10.0f);
    EXPECT_NEAR(b.speed, tempo, 0.015);
    // The offset is B's own time at the entry's start.
    EXPECT_NEAR(b.offset, (b.start - kCrossfade) * tempo, 2.0);
}

TEST_F(Matcher, FindsBothTracksOfACrossfadedMixAtEachTempo) {
    if (std::system("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    for (double tempo : {0.97, 1.03, 1.08}) {
        SCOPED_TRACE(tempo);
        const std::vector<float> b = stretched_b(tempo);
        ASSERT_GT(b.size(), 60u * kMixRate);
        const std::vector<float> set = testing::spread(mix(b), 2);

        testing::TakeOptions riff;
        auto take = open_wav_stream(testing::write_take("set.wav", set, riff));
        ASSERT_TRUE(take.has_value());
        const std::vector<Found> list = match(*take, *index_);
        expect_a_then_b(list, tempo);

        if (tempo == 1.03) {
            testing::TakeOptions rf64;
            rf64.rf64 = true;
            auto big = open_wav_stream(testing::write_take("set-rf64.wav", set, rf64));
            ASSERT_TRUE(big.has_value());
            EXPECT_EQ(match(*big, *index_), list);
        }
    }
}

TEST(MatcherEdges, SilenceAndShortRecordingsGiveNoTracks) {
    const testing::Track track = testing::make_track(5, 30.0);
    const Index index = Index::build(
        std::vector<TrackLandmarks>{{1, landmarks(testing::render(track, 16000), 16000)}});
    testing::TakeOptions o;
    auto silent = open_wav_stream(
        testing::write_take("silent.wav", std::vector<float>(2 * 30 * kMixRate, 0.0f), o));
    ASSERT_TRUE(silent.has_value());
    EXPECT_TRUE(match(*silent, index).empty());

    // 7.5 s of the track: no probe window has its middle inside the recording; 30 s has some.
    std::vector<float> x = testing::render(track, kMixRate);
    auto whole = open_wav_stream(testing::write_take("whole.wav", testing::spread(x, 2), o));
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(match(*whole, index).size(), 1u);
    x.resize(static_cast<std::size_t>(7.5 * kMixRate));
    auto shorter = open_wav_stream(testing::write_take("short.wav", testing::spread(x, 2), o));
    ASSERT_TRUE(shorter.has_value());
    EXPECT_TRUE(match(*shorter, index).empty());
}

}  // namespace
}  // namespace lumbra_engine::fingerprint
