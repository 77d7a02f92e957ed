#include "zorvat_dsp/features/beat_tracking/beat_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "features/beat_tracking/beat_printer.hpp"
#include "features/beat_tracking/refinement.hpp"
#include "support/log_capture.hpp"

namespace zorvat_dsp::features::beat_tracking {
namespace {

using tempo_variation::TempoSegment;
using testing::LogCapture;

std::vector<float> even(float start, float period, int count) {
    std::vector<float> out;
    for (int i = 0; i < count; ++i) out.push_back(start + static_cast<float>(i) * period);
    return out;
}

std::vector<BeatPosition> positions(const std::vector<float>& times) {
    std::vector<BeatPosition> out;
    for (const float t : times) out.push_back({t, 1.0f});
    return out;
}

std::vector<std::string> debug_lines(const LogCapture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        if (line.level == log::Level::Debug && line.target == target) out.push_back(line.message);
    }
    return out;
}

TEST(GenerateBeatGrid, EvenHalfSecondOnsetsOverAMinute) {
    // Shuffled on purpose: any order is accepted.
    std::vector<float> onsets = even(0.0f, 0.5f, 121);
    std::reverse(onsets.begin(), onsets.end());
    std::swap(onsets[10], onsets[90]);
    const LogCapture capture;
    const auto out = generate_beat_grid(onsets, 44100, 120.0f, 0.9f);
    ASSERT_TRUE(out.has_value());
    const auto& [grid, stability] = *out;
    EXPECT_EQ(grid.beats, even(0.0f, 0.5f, 121));
    // Even beats give 6/8, so bars are 3 s long.
    EXPECT_EQ(grid.downbeats, even(0.0f, 3.0f, 21));
    EXPECT_EQ(grid.bars, grid.downbeats);
    EXPECT_EQ(stability, 1.0f);
    EXPECT_EQ(debug_lines(capture, "zorvat_dsp::features::beat_tracking"),
              (std::vector<std::string>{
                  "Generating beat grid: BPM=120, confidence=0.9, 121 onsets",
                  "Tempo variation detection: 15 segments, has_variation=false",
                  "Time signature detected: 6/8 (confidence: 1)",
                  "Beat grid generated: 121 beats, 21 downbeats, stability=1, time_sig=6/8",
              }));
}

TEST(GenerateBeatGrid, ShortInputs) {
    // One onset: one beat, which is the only downbeat; no interval, so stability 0.
    auto out = generate_beat_grid(std::vector<float>{2.5f}, 44100, 128.0f, 0.5f);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->first, (BeatGrid{{2.5f}, {2.5f}, {2.5f}}));
    EXPECT_EQ(out->second, 0.0f);

    // Fewer than 8 beats always take 4/4: bars of 2 s at 120 BPM.
    out = generate_beat_grid(even(1.0f, 0.5f, 5), 44100, 120.0f, 0.5f);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->first.beats, even(1.0f, 0.5f, 5));
    EXPECT_EQ(out->first.downbeats, (std::vector<float>{1.0f, 3.0f}));
    EXPECT_EQ(out->second, 1.0f);
}

TEST(GenerateBeatGrid, Errors) {
    struct Case {
        float bpm;
        std::vector<float> onsets;
        AnalysisError error;
    };
    const auto invalid = AnalysisError::invalid_input;
    const std::vector<Case> cases{
        {0.0f, {1.0f}, invalid("Invalid BPM estimate: 0.00")},
        {-120.0f, {1.0f}, invalid("Invalid BPM estimate: -120.00")},
        {300.01f, {1.0f}, invalid("Invalid BPM estimate: 300.01")},
        {NAN, {1.0f}, invalid("Invalid BPM estimate: nan")},
        {0.0f, {}, invalid("Invalid BPM estimate: 0.00")},
        {120.0f, {}, invalid("Cannot generate beat grid: no onsets provided")},
        // Positive but below the tracker's own bound: its error comes back unchanged.
        {1e-11f, {1.0f}, invalid("Invalid BPM estimate: 0.00 (must be > 0 and <= 300)")},
        {120.0f,
         {0.0f, INFINITY},
         AnalysisError::processing_error("Cannot compute emissions: invalid time range")},
        // Onsets that are not numbers leave the tracker nothing to keep.
        {120.0f, {NAN}, AnalysisError::processing_error("HMM beat tracking produced no beats")},
    };
    for (const auto& c : cases) {
        const auto out = generate_beat_grid(c.onsets, 44100, c.bpm, 0.5f);
        ASSERT_FALSE(out.has_value()) << c.error.message();
        EXPECT_EQ(out.error(), c.error);
    }
    EXPECT_TRUE(generate_beat_grid(even(0.0f, 0.2f, 10), 44100, 300.0f, 0.5f).has_value());
}

TEST(GenerateBeatGrid, TempoStepIsRefinedSegmentBySegment) {
    // Eighth-note onsets at 120 BPM for 30 s, then at 126 BPM for the next 30 s, tracked at 120.
    std::vector<float> onsets = even(0.0f, 0.25f, 121);
    for (int i = 1; 30.0 + i * 30.0 / 126.0 <= 60.0; ++i) {
        onsets.push_back(30.0f + static_cast<float>(i) * 30.0f / 126.0f);
    }
    const LogCapture capture;
    const auto out = generate_beat_grid(onsets, 44100, 120.0f, 0.8f);
    ASSERT_TRUE(out.has_value());
    const auto& [grid, stability] = *out;
    const auto lines = debug_lines(capture, "zorvat_dsp::features::beat_tracking");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Tempo variation detection: 15 segments, has_variation=true");
    EXPECT_EQ(lines[2], "Tempo variation detected, refining beats with Bayesian tracker");
    // The first variable window starts the follower at the track's tempo (115 … 125).
    EXPECT_EQ(lines[3].rfind("Segment [28s-36s]: BPM ", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find(" → 125 (confidence: "), std::string::npos) << lines[3];
    const std::string refined =
        fmt::format("Refined beats using Bayesian tracker: {} beats", grid.beats.size());
    EXPECT_NE(std::find(lines.begin(), lines.end(), refined), lines.end());

    EXPECT_TRUE(std::is_sorted(grid.beats.begin(), grid.beats.end()));
    // The steady first half keeps the first-pass beats, repeated where windows overlap: 8.0 s
    // lies in [0, 8], [4, 12] and [8, 16].
    EXPECT_EQ(std::count(grid.beats.begin(), grid.beats.end(), 8.0f), 3);
    EXPECT_EQ(std::count(grid.beats.begin(), grid.beats.end(), 2.0f), 1);
    // The second half is re-tracked off the 120 BPM grid; every beat sits near an onset.
    const auto off_grid = std::count_if(grid.beats.begin(), grid.beats.end(), [](float t) {
        return t > 32.0f && std::fabs(t * 2.0f - std::round(t * 2.0f)) > 0.01f;
    });
    EXPECT_GT(off_grid, 20);
    for (const float t : grid.beats) {
        const float d = std::ranges::min(onsets, {}, [t](float o) { return std::fabs(o - t); });
        EXPECT_LT(std::fabs(d - t), 0.0537f) << t;
    }
    EXPECT_GT(stability, 0.0f);
    EXPECT_LT(stability, 1.0f);
    EXPECT_EQ(grid.downbeats.front(), 0.0f);
}

TEST(RefineBeats, SegmentRules) {
    const auto first_pass = positions(even(0.0f, 0.5f, 25));  // 0 … 12 s
    const std::vector<float> onsets = even(4.0f, 60.0f / 124.0f, 9);
    const std::vector<TempoSegment> segments{
        {0.0f, 4.0f, 120.0f, 1.0f, false},
        {2.0f, 6.0f, 120.0f, 1.0f, false},  // overlaps the first: 2 … 4 s repeated
        {8.5f, 11.0f, 100.0f, 0.2f, true},  // variable, with no onset inside: adds nothing
        {4.0f, 8.0f, 124.0f, 0.3f, true},   // variable: re-tracked at the follower's tempo
    };
    bayesian::BayesianBeatTracker tracker(120.0f, 0.5f);
    const auto out = refine_beats(segments, onsets, first_pass, 44100, tracker);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(tracker.bpm_history, (std::vector<float>{120.0f, 124.0f}));

    std::vector<BeatPosition> expected = positions(even(0.0f, 0.5f, 9));
    for (const auto& beat : positions(even(2.0f, 0.5f, 9))) expected.push_back(beat);
    const auto retracked = hmm::track_beats(hmm::HmmBeatTracker{onsets, 124.0f, 44100});
    ASSERT_TRUE(retracked.has_value());
    expected.insert(expected.end(), retracked->begin(), retracked->end());
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
    EXPECT_EQ(*out, expected);
}

TEST(RefineBeats, NothingAddedOrAFollowerError) {
    const auto first_pass = positions(even(0.0f, 0.5f, 9));
    const std::vector<TempoSegment> empty_variable{{10.0f, 14.0f, 90.0f, 0.1f, true}};
    bayesian::BayesianBeatTracker tracker(120.0f, 0.5f);
    const auto none = refine_beats(empty_variable, even(0.0f, 0.5f, 9), first_pass, 0, tracker);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(tracker.bpm_history.size(), 1u);

    bayesian::BayesianBeatTracker broken(400.0f, 0.5f);
    const std::vector<TempoSegment> variable{{0.0f, 4.0f, 90.0f, 0.1f, true}};
    const auto failed = refine_beats(variable, even(0.0f, 0.5f, 9), first_pass, 0, broken);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), AnalysisError::invalid_input("Invalid current BPM: 400.00"));
}

TEST(GenerateBeatGridFromPositions, DownbeatsChainByBarLength) {
    using enum TimeSignature;
    const auto every_half = even(0.0f, 0.5f, 21);  // 0 … 10 s
    std::vector<float> missing_four = every_half;
    std::erase(missing_four, 4.0f);
    std::vector<float> near_four = missing_four;
    near_four.push_back(4.15f);
    struct Case {
        std::vector<float> beats;
        TimeSignature signature;
        std::vector<float> downbeats;
    };
    const std::vector<Case> cases{
        {every_half, FourFour, {0.0f, 2.0f, 4.0f, 6.0f, 8.0f, 10.0f}},
        {every_half, ThreeFour, {0.0f, 1.5f, 3.0f, 4.5f, 6.0f, 7.5f, 9.0f}},
        {every_half, SixEight, {0.0f, 3.0f, 6.0f, 9.0f}},
        // No beat within 0.2 s of 4.0 s: the chain stops at 2.0 s for the rest of the track.
        {missing_four, FourFour, {0.0f, 2.0f}},
        // 4.15 s is within the tolerance and the chain carries on from it (6.0 is 0.15 off 6.15).
        {near_four, FourFour, {0.0f, 2.0f, 4.15f, 6.0f, 8.0f, 10.0f}},
    };
    for (const auto& c : cases) {
        auto input = positions(c.beats);
        std::reverse(input.begin(), input.end());
        const auto grid =
            generate_beat_grid_from_positions_with_time_sig(input, c.signature, 120.0f);
        ASSERT_TRUE(grid.has_value());
        std::vector<float> sorted = c.beats;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(grid->beats, sorted);
        EXPECT_EQ(grid->downbeats, c.downbeats) << time_signature::display(c.signature);
        EXPECT_EQ(grid->bars, grid->downbeats);
    }
}

TEST(GenerateBeatGridFromPositions, Errors) {
    const auto no_beats = generate_beat_grid_from_positions_with_time_sig(
        std::vector<BeatPosition>{}, TimeSignature::FourFour, 0.0f);
    ASSERT_FALSE(no_beats.has_value());
    EXPECT_EQ(no_beats.error(),
              AnalysisError::invalid_input("Cannot generate grid: no beat positions"));
    for (const float bpm : {0.0f, -60.0f, NAN}) {
        const auto out = generate_beat_grid_from_positions_with_time_sig(
            positions({0.0f, 0.5f}), TimeSignature::FourFour, bpm);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), AnalysisError::invalid_input(
                                   fmt::format("Invalid BPM for downbeat detection: {:.2f}", bpm)));
    }
}

TEST(ComputeGridStability, CoefficientOfVariationOfTheIntervals) {
    struct Case {
        std::vector<float> times;
        float bpm;
        float stability;
    };
    const std::vector<Case> cases{
        // Intervals 0.5, 0.5, 1.0, 0.5: cv = sqrt(0.046875) / 0.625.
        {{0.0f, 0.5f, 1.0f, 2.0f, 2.5f}, 120.0f, 0.7427f},
        {even(0.0f, 0.5f, 121), 120.0f, 1.0f},
        // Fewer than 2 beats: 0, before the BPM is looked at.
        {{3.0f}, 120.0f, 0.0f},
        {{3.0f}, 0.0f, 0.0f},
        {{}, -1.0f, 0.0f},
        // Only zero intervals.
        {{1.0f, 1.0f, 1.0f}, 120.0f, 0.0f},
        // Differences in list order; the negative one is left out.
        {{0.0f, 1.0f, 0.5f, 1.5f}, 120.0f, 1.0f},
    };
    for (const auto& c : cases) {
        const auto out = compute_grid_stability(positions(c.times), c.bpm);
        ASSERT_TRUE(out.has_value()) << c.times.size();
        EXPECT_NEAR(*out, c.stability, 1e-4f) << c.times.size();
    }
    for (const float bpm : {0.0f, -1.0f, NAN}) {
        const auto out = compute_grid_stability(positions({0.0f, 0.5f}), bpm);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), AnalysisError::invalid_input(fmt::format(
                                   "Invalid BPM for stability calculation: {:.2f}", bpm)));
    }
}

}  // namespace
}  // namespace zorvat_dsp::features::beat_tracking
