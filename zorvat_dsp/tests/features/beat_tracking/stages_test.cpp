// The beat grid's stages: time signature, tempo variation and the Bayesian tempo follower.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/log_capture.hpp"
#include "zorvat_dsp/features/beat_tracking/bayesian.hpp"
#include "zorvat_dsp/features/beat_tracking/tempo_variation.hpp"
#include "zorvat_dsp/features/beat_tracking/time_signature.hpp"

namespace zorvat_dsp::features::beat_tracking {
namespace {

using bayesian::BayesianBeatTracker;
using tempo_variation::detect_tempo_variations;
using tempo_variation::TempoSegment;
using testing::LogCapture;
using time_signature::detect_time_signature;
using time_signature::TimeSignature;

// Times from 0 whose consecutive gaps repeat `pattern`.
std::vector<float> from_intervals(const std::vector<float>& pattern, int count) {
    std::vector<float> out{0.0f};
    double t = 0.0;
    for (int i = 0; i + 1 < count; ++i) {
        t += pattern[static_cast<std::size_t>(i) % pattern.size()];
        out.push_back(static_cast<float>(t));
    }
    return out;
}

std::vector<float> even(float start, float period, int count) {
    std::vector<float> out;
    for (int i = 0; i < count; ++i) out.push_back(start + static_cast<float>(i) * period);
    return out;
}

TEST(TimeSignature, DisplayAndBarLength) {
    EXPECT_EQ(time_signature::display(TimeSignature::FourFour), "4/4");
    EXPECT_EQ(time_signature::display(TimeSignature::ThreeFour), "3/4");
    EXPECT_EQ(time_signature::display(TimeSignature::SixEight), "6/8");
    EXPECT_EQ(time_signature::beats_per_bar(TimeSignature::FourFour), 4.0f);
    EXPECT_EQ(time_signature::beats_per_bar(TimeSignature::ThreeFour), 3.0f);
    EXPECT_EQ(time_signature::beats_per_bar(TimeSignature::SixEight), 6.0f);
}

TEST(DetectTimeSignature, RepeatingIntervalsPickTheirBarAndTiesGoLater) {
    struct Case {
        std::vector<float> times;
        TimeSignature expected;
        bool perfect;  // score 1.0
    };
    const std::vector<Case> cases{
        // Even beats score 1.0 for all three: the last candidate, 6/8, wins.
        {even(0.0f, 0.5f, 8), TimeSignature::SixEight, true},
        {even(0.0f, 0.5f, 121), TimeSignature::SixEight, true},
        // A long gap every fourth beat repeats at lag 4 only.
        {from_intervals({0.5f, 0.5f, 0.5f, 0.7f}, 40), TimeSignature::FourFour, false},
        // A gap every third beat repeats at lags 3 and 6 alike: the later one, 6/8, wins.
        {from_intervals({0.5f, 0.5f, 0.7f}, 40), TimeSignature::SixEight, false},
    };
    for (const auto& c : cases) {
        const auto out = detect_time_signature(c.times, 120.0f);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->first, c.expected) << c.times.size();
        if (c.perfect) {
            EXPECT_EQ(out->second, 1.0f);
        }
        EXPECT_GT(out->second, 0.0f);
        EXPECT_LE(out->second, 1.0f);
    }
}

TEST(DetectTimeSignature, ShortOrGaplessInputAndBpmCheck) {
    // Fewer than 8 beats: 4/4 with 0.5, whatever the BPM.
    for (const float bpm : {120.0f, 0.0f, -5.0f}) {
        const auto out = detect_time_signature(even(0.0f, 0.5f, 7), bpm);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, (std::pair{TimeSignature::FourFour, 0.5f}));
    }
    // No positive gaps at all.
    const std::vector<float> same(9, 1.0f);
    const auto flat = detect_time_signature(same, 120.0f);
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(*flat, (std::pair{TimeSignature::FourFour, 0.5f}));

    for (const float bpm : {0.0f, 1e-11f, NAN}) {
        const auto out = detect_time_signature(even(0.0f, 0.5f, 8), bpm);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), AnalysisError::invalid_input(fmt::format(
                                   "Invalid BPM for time signature detection: {:.2f}", bpm)));
    }
}

TEST(DetectTempoVariations, EvenBeatsGiveSteadyHalfOverlappingWindows) {
    const auto out = detect_tempo_variations(even(0.0f, 0.5f, 121), 120.0f);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 15u);
    for (std::size_t i = 0; i < out->size(); ++i) {
        const float start = 4.0f * static_cast<float>(i);
        EXPECT_EQ((*out)[i],
                  (TempoSegment{start, std::min(start + 8.0f, 60.0f), 120.0f, 1.0f, false}))
            << i;
    }
    // A 20 s span has windows of max(5, 4) = 5 s every 2.5 s.
    const auto shorter = detect_tempo_variations(even(10.0f, 0.5f, 41), 120.0f);
    ASSERT_TRUE(shorter.has_value());
    ASSERT_EQ(shorter->size(), 8u);
    EXPECT_EQ((*shorter)[1].start, 12.5f);
    EXPECT_EQ((*shorter)[1].end, 17.5f);
    EXPECT_EQ(shorter->back().end, 30.0f);
}

TEST(DetectTempoVariations, UnevenWindowsAreVariable) {
    // Steady 0.5 s gaps for 20 s, then gaps alternating 0.3 and 0.7 s (cv 0.4).
    std::vector<float> times = even(0.0f, 0.5f, 41);
    for (int i = 0; i < 40; ++i) times.push_back(times.back() + (i % 2 == 0 ? 0.3f : 0.7f));
    const auto out = detect_tempo_variations(times, 120.0f);
    ASSERT_TRUE(out.has_value());
    ASSERT_FALSE(out->empty());
    EXPECT_FALSE(out->front().is_variable);
    EXPECT_TRUE(out->back().is_variable);
    EXPECT_EQ(out->back().confidence, 0.0f);  // cv ≥ 0.3
    EXPECT_NEAR(out->back().bpm, 120.0f, 0.5f);
}

TEST(DetectTempoVariations, ShortInputsGiveOneSegment) {
    struct Case {
        std::vector<float> times;
        float bpm;
        TempoSegment expected;
    };
    const std::vector<Case> cases{
        {{}, 120.0f, {0.0f, 0.0f, 120.0f, 0.5f, false}},
        // Three beats: confidence 0.5 whatever the BPM, even an invalid one.
        {{1.0f, 1.5f, 2.0f}, 0.0f, {1.0f, 2.0f, 0.0f, 0.5f, false}},
        {{1.0f, 1.5f, 2.0f}, -3.0f, {1.0f, 2.0f, -3.0f, 0.5f, false}},
        // A span under 2 s: confidence 0.8.
        {even(0.0f, 0.5f, 4), 120.0f, {0.0f, 1.5f, 120.0f, 0.8f, false}},
        // Windows with fewer than 3 beats each append nothing: one whole segment, 0.8.
        {{0.0f, 0.1f, 20.0f, 40.0f}, 120.0f, {0.0f, 40.0f, 120.0f, 0.8f, false}},
    };
    for (const auto& c : cases) {
        const auto out = detect_tempo_variations(c.times, c.bpm);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, std::vector<TempoSegment>{c.expected}) << c.times.size();
    }
    for (const float bpm : {0.0f, NAN}) {
        const auto out = detect_tempo_variations(even(0.0f, 0.5f, 4), bpm);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(),
                  AnalysisError::invalid_input(fmt::format("Invalid nominal BPM: {:.2f}", bpm)));
    }
}

TEST(DetectTempoVariations, EndsOnFarAndInfiniteLastTimes) {
    // The window walk must end: on an infinite last time, and on beats far beyond 2^26 s, where
    // a hop of 4 s no longer moves the window start in f32.
    const std::vector<std::vector<float>> inputs{
        {0.0f, 0.5f, 1.0f, 1.5f, INFINITY},
        {6.7e7f, 6.7e7f + 4.0f, 6.7e7f + 8.0f, 3e8f, 3e8f, 3e8f}};
    for (const auto& times : inputs) {
        const auto out = detect_tempo_variations(times, 120.0f);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->size(), 1u);
        EXPECT_EQ(out->front().start, times.front());
    }
}

TEST(BayesianBeatTracker, StartsFromItsTempoWithAClampedConfidence) {
    const BayesianBeatTracker a(128.0f, 1.7f);
    EXPECT_EQ(a.bpm_history, std::vector<float>{128.0f});
    EXPECT_EQ(a.current_bpm, 128.0f);
    EXPECT_EQ(a.confidence, 1.0f);
    EXPECT_EQ(BayesianBeatTracker(128.0f, -0.2f).confidence, 0.0f);
    EXPECT_EQ(BayesianBeatTracker(128.0f, NAN).confidence, 0.0f);
    EXPECT_EQ(BayesianBeatTracker(128.0f, 0.25f).confidence, 0.25f);
}

TEST(BayesianBeatTracker, MovesToTheBestFittingNearbyTempo) {
    const auto onsets_124 = even(3.0f, 60.0f / 124.0f, 33);
    struct Case {
        float start_bpm;
        std::vector<float> onsets;
        float bpm;
        float confidence;  // about
    };
    const std::vector<Case> cases{
        // 124 lies inside 115 … 125; a change of 4 BPM halves the likelihood of about 1.
        {120.0f, onsets_124, 124.0f, 0.5f},
        // A change under 1 BPM keeps the full likelihood, under 3 takes 0.8 of it.
        {123.5f, onsets_124, 124.0f, 1.0f},
        {122.0f, onsets_124, 124.0f, 0.8f},
        // The range is clamped to 60 … 180: from 58 the candidates are 60 … 63, and 60 is a change
        // of 2.
        {58.0f, even(0.0f, 1.0f, 20), 60.0f, 0.8f},
        // From 200 the range 195 … 180 is empty: the tempo stays, with confidence 0.
        {200.0f, onsets_124, 200.0f, 0.0f},
        // A single onset fits every candidate perfectly: the first one (the lowest) wins.
        {120.0f, {4.0f}, 115.0f, 0.5f},
    };
    for (const auto& c : cases) {
        BayesianBeatTracker tracker(c.start_bpm, 0.9f);
        const auto out = tracker.update_with_onsets(c.onsets, 44100);
        ASSERT_TRUE(out.has_value()) << c.start_bpm;
        EXPECT_EQ(out->first, c.bpm) << c.start_bpm;
        EXPECT_NEAR(out->second, c.confidence, 1e-3f) << c.start_bpm;
        EXPECT_EQ(tracker.current_bpm, c.bpm);
        EXPECT_EQ(tracker.confidence, out->second);
        EXPECT_EQ(tracker.bpm_history, (std::vector<float>{c.start_bpm, c.bpm}));
    }
}

TEST(BayesianBeatTracker, ReachesTheUpperEndOfItsRange) {
    // 120.3 gives candidates 115.3 … 125.3, both ends included: onsets at 125.3 BPM find the
    // last one.
    BayesianBeatTracker tracker(120.3f, 0.5f);
    const auto out = tracker.update_with_onsets(even(0.0f, 60.0f / 125.3f, 60), 44100);
    ASSERT_TRUE(out.has_value());
    EXPECT_NEAR(out->first, 125.3f, 1e-4f);
}

TEST(BayesianBeatTracker, CarriesItsTempoAcrossUpdatesAndLogs) {
    BayesianBeatTracker tracker(120.0f, 0.9f);
    const LogCapture capture;
    ASSERT_TRUE(tracker.update_with_onsets(even(0.0f, 60.0f / 124.0f, 20), 0).has_value());
    ASSERT_TRUE(tracker.update_with_onsets(even(0.0f, 60.0f / 128.0f, 20), 0).has_value());
    EXPECT_EQ(tracker.bpm_history, (std::vector<float>{120.0f, 124.0f, 128.0f}));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].message, "Bayesian update: current BPM=120, 20 new onsets");
    EXPECT_EQ(
        lines[1].message.rfind("Bayesian update complete: BPM 120 → 124, confidence 0.9 → 0.", 0),
        0u)
        << lines[1].message;
    EXPECT_EQ(lines[2].message, "Bayesian update: current BPM=124, 20 new onsets");
    EXPECT_EQ(lines[0].target, "zorvat_dsp::features::beat_tracking::bayesian");
}

TEST(BayesianBeatTracker, Errors) {
    struct Case {
        float bpm;
        std::vector<float> onsets;
        std::string message;
    };
    const std::vector<Case> cases{
        {120.0f, {}, "Cannot update: no onsets provided"},
        {0.0f, {}, "Cannot update: no onsets provided"},
        {0.0f, {1.0f}, "Invalid current BPM: 0.00"},
        {300.5f, {1.0f}, "Invalid current BPM: 300.50"},
        {NAN, {1.0f}, "Invalid current BPM: nan"},
    };
    for (const auto& c : cases) {
        BayesianBeatTracker tracker(c.bpm, 0.5f);
        const auto out = tracker.update_with_onsets(c.onsets, 44100);
        ASSERT_FALSE(out.has_value()) << c.message;
        EXPECT_EQ(out.error(), AnalysisError::invalid_input(c.message));
        EXPECT_EQ(tracker.bpm_history.size(), 1u);
    }
    // 300 itself is accepted (its range is empty, so it stays).
    BayesianBeatTracker top(300.0f, 0.5f);
    EXPECT_TRUE(top.update_with_onsets(std::vector<float>{1.0f}, 0).has_value());
}

}  // namespace
}  // namespace zorvat_dsp::features::beat_tracking
