#include "zorvat_dsp/features/beat_tracking/hmm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "features/beat_tracking/beat_printer.hpp"
#include "support/log_capture.hpp"

namespace zorvat_dsp::features::beat_tracking::hmm {
namespace {

using testing::LogCapture;

std::vector<float> grid(float start, float period, int count) {
    std::vector<float> out;
    for (int i = 0; i < count; ++i) out.push_back(start + static_cast<float>(i) * period);
    return out;
}

Result<std::vector<BeatPosition>> track(std::vector<float> onsets, float bpm) {
    return track_beats(HmmBeatTracker{std::move(onsets), bpm, 44100});
}

TEST(TrackBeats, BpmAndOnsetChecks) {
    struct Case {
        float bpm;
        std::vector<float> onsets;
        std::string message;  // empty: accepted
    };
    const std::vector<Case> cases{
        {300.0f, {0.0f, 1.0f}, ""},
        {300.01f, {0.0f}, "Invalid BPM estimate: 300.01 (must be > 0 and <= 300)"},
        {0.0f, {0.0f}, "Invalid BPM estimate: 0.00 (must be > 0 and <= 300)"},
        {-120.0f, {0.0f}, "Invalid BPM estimate: -120.00 (must be > 0 and <= 300)"},
        {1e-11f, {0.0f}, "Invalid BPM estimate: 0.00 (must be > 0 and <= 300)"},
        {NAN, {0.0f}, "Invalid BPM estimate: nan (must be > 0 and <= 300)"},
        // The tempo is checked before the onsets.
        {0.0f, {}, "Invalid BPM estimate: 0.00 (must be > 0 and <= 300)"},
        {120.0f, {}, "Cannot track beats: no onsets provided"},
    };
    for (const auto& c : cases) {
        const auto out = track(c.onsets, c.bpm);
        if (c.message.empty()) {
            EXPECT_TRUE(out.has_value()) << c.bpm;
            continue;
        }
        ASSERT_FALSE(out.has_value()) << c.bpm;
        EXPECT_EQ(out.error(), AnalysisError::invalid_input(c.message));
    }
}

TEST(TrackBeats, ConfidenceFallsWithTheDistanceFromTheGrid) {
    // Onsets on a 120 BPM grid, with one onset at 1.0 s moved off its grid point; the grid still
    // starts at 0 and ends at 2.0 s.
    struct Case {
        float offset;
        bool kept;
        float confidence;
    };
    const std::vector<Case> cases{
        {0.0f, true, 1.0f},
        {0.030f, true, 0.7f * std::exp(-0.72f) + 0.12f},  // ≈ 0.4607
        {0.050f, true, 0.7f * std::exp(-2.0f)},           // ≈ 0.0947, no bonus
        {-0.050f, true, 0.7f * std::exp(-2.0f)},
        {0.060f, false, 0.0f},  // observation ≈ 0.0561
    };
    for (const auto& c : cases) {
        const auto out = track({0.0f, 0.5f, 1.0f + c.offset, 1.5f, 2.0f}, 120.0f);
        ASSERT_TRUE(out.has_value());
        ASSERT_EQ(out->size(), c.kept ? 5u : 4u) << c.offset;
        if (!c.kept) {
            EXPECT_EQ((*out)[2].time, 1.5f);
            continue;
        }
        EXPECT_EQ((*out)[2].time, 1.0f);
        EXPECT_NEAR((*out)[2].confidence, c.confidence, 1e-5f) << c.offset;
        EXPECT_EQ((*out)[0], (BeatPosition{0.0f, 1.0f}));
    }
    EXPECT_NEAR(0.7f * std::exp(-0.72f) + 0.12f, 0.4607f, 1e-4f);
    EXPECT_NEAR(0.7f * std::exp(-2.0f), 0.0947f, 1e-4f);
}

TEST(TrackBeats, GridRunsFromTheFirstOnsetToCeilOfTheSpan) {
    // A single onset is one grid point at that onset.
    auto out = track({3.25f}, 128.0f);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (std::vector<BeatPosition>{{3.25f, 1.0f}}));

    // 0.0 and 1.9 s at 120 BPM: points 0 … 2.0 s; 2.0 s is 100 ms from the last onset.
    out = track({0.0f, 1.9f}, 120.0f);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (std::vector<BeatPosition>{{0.0f, 1.0f}}));

    // 21 onsets exactly on a 120 BPM grid from 0 to 10 s.
    out = track(grid(0.0f, 0.5f, 21), 120.0f);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 21u);
    for (std::size_t i = 0; i < out->size(); ++i) {
        EXPECT_EQ((*out)[i], (BeatPosition{0.5f * static_cast<float>(i), 1.0f}));
    }

    // An onset before the grid's period is never reached backwards: the grid starts at 2.0 s.
    out = track({2.0f, 2.3f, 2.5f, 3.0f}, 120.0f);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->front().time, 2.0f);
    EXPECT_EQ(out->back().time, 3.0f);
}

TEST(TrackBeats, LongTracksKeepEveryGridPointNearAnOnset) {
    // Ten minutes at 120 BPM (1200 grid points, far past where f32 path products reach 0), with
    // jittered, partly missing and extra onsets. The kept beats must be exactly the grid points
    // within the observation rule, whatever the decoding does.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(-0.07f, 0.07f);
    std::uniform_real_distribution<float> anywhere(0.0f, 600.0f);
    std::vector<float> onsets{0.0f};
    for (int k = 1; k < 1200; ++k) {
        if (k % 7 == 3) continue;
        onsets.push_back(0.5f * static_cast<float>(k) + jitter(rng));
    }
    for (int i = 0; i < 100; ++i) onsets.push_back(anywhere(rng));
    onsets.push_back(599.5f);
    std::sort(onsets.begin(), onsets.end());

    const auto out = track(onsets, 120.0f);
    ASSERT_TRUE(out.has_value());
    std::vector<BeatPosition> expected;
    const float last = onsets.back();
    for (std::size_t k = 0; static_cast<float>(k) * 0.5f <= last; ++k) {
        const float t = static_cast<float>(k) * 0.5f;
        float d = INFINITY;
        for (const float o : onsets) d = std::min(d, std::fabs(o - t));
        const float e = std::exp(-(d * d) / 0.00125f);
        if (e <= 0.1f) continue;
        const float bonus = d < 0.05f ? 0.3f * (1.0f - d / 0.05f) : 0.0f;
        expected.push_back({t, std::min(0.7f * e + bonus, 1.0f)});
    }
    EXPECT_GT(expected.size(), 700u);
    EXPECT_EQ(*out, expected);

    // Unsorted onsets: the grid ends at the final onset of the list (1.5 s), and each point
    // still finds its nearest onset among all of them.
    const auto unsorted = track({0.0f, 2.0f, 1.02f, 0.5f, 1.5f}, 120.0f);
    ASSERT_TRUE(unsorted.has_value());
    ASSERT_EQ(unsorted->size(), 4u);
    EXPECT_EQ(unsorted->back().time, 1.5f);
    EXPECT_NEAR((*unsorted)[2].confidence, 0.7f * std::exp(-0.32f) + 0.3f * 0.6f, 1e-5f);
}

TEST(TrackBeats, GridsTooLargeToHoldFail) {
    // More than ten million grid points count as too large as well.
    for (const float last : {INFINITY, 1e15f, 5e6f}) {
        const auto out = track({0.0f, last}, 120.0f);
        ASSERT_FALSE(out.has_value()) << last;
        EXPECT_EQ(out.error(),
                  AnalysisError::processing_error("Cannot compute emissions: invalid time range"));
    }
}

TEST(TrackBeats, LogsItsStartAndBeatCount) {
    const LogCapture capture;
    ASSERT_TRUE(track({0.0f, 0.5f, 1.7f}, 120.0f).has_value());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Tracking beats with HMM: BPM=120, 3 onsets");
    EXPECT_EQ(lines[1].message, "HMM beat tracking complete: 2 beats detected");
    EXPECT_EQ(lines[0].target, "zorvat_dsp::features::beat_tracking::hmm");
    EXPECT_EQ(lines[0].level, log::Level::Debug);
}

TEST(ExtractBeatsFromPath, ReadsTheObservationWhateverTheState) {
    const GridObservations observations{
        {0.0f, 0.5f, 1.0f}, {0.0f, 0.06f, 0.03f}, {1.0f, std::exp(-2.88f), std::exp(-0.72f)}};
    const std::vector<BeatPosition> expected{{0.0f, 1.0f},
                                             {1.0f, 0.7f * std::exp(-0.72f) + 0.3f * 0.4f}};
    for (const std::vector<std::uint8_t>& path : {std::vector<std::uint8_t>{0, 0, 0}, {4, 2, 1}}) {
        const auto beats = extract_beats_from_path(path, observations);
        ASSERT_EQ(beats.size(), 2u);
        EXPECT_EQ(beats[0], expected[0]);
        EXPECT_EQ(beats[1].time, expected[1].time);
        EXPECT_NEAR(beats[1].confidence, expected[1].confidence, 1e-6f);
    }
}

}  // namespace
}  // namespace zorvat_dsp::features::beat_tracking::hmm
