#include "zorvat_dsp/features/period/multi_resolution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "features/period/beat_alignment.hpp"
#include "features/period/drum_loop.hpp"
#include "features/period/resolution_fusion.hpp"

namespace zorvat_dsp::features::period {
namespace {

using detail::ResolutionLists;
using List = std::vector<TempogramCandidate>;

TempogramCandidate c(float bpm, float score) {
    return {bpm, score, 0.0f, 0.0f, false};
}

TEST(ResolutionFusion, FoldsAndMerging) {
    struct Case {
        const char* name;
        ResolutionLists lists;
        float bpm;
        std::uint32_t agreement;
        float confidence;
    };
    const Case cases[] = {
        // 172 wins the fusion; its half has 2.1 / 3.0 of its support in all three lists.
        {"fold down with support in three resolutions",
         {{c(172, 1.0f), c(86, 0.8f)}, {c(172, 1.0f), c(86, 0.5f)}, {c(172, 1.0f), c(86, 0.8f)}},
         86.0f,
         3,
         1.0f},
        {"no fold down with support in two",
         {{c(172, 1.0f), c(86, 0.8f)}, {c(172, 1.0f)}, {c(172, 1.0f), c(86, 0.8f)}},
         172.0f,
         3,
         1.0f},
        // 75 wins; its double has 1.8 / 3.0 of its support in two lists.
        {"fold up with support in two resolutions",
         {{c(75, 1.0f), c(150, 0.9f)}, {c(75, 1.0f)}, {c(75, 1.0f), c(150, 0.9f)}},
         150.0f,
         2,
         1.0f},
        {"no fold up with support in one",
         {{c(75, 1.0f), c(150, 0.9f)}, {c(75, 1.0f)}, {c(75, 1.0f)}},
         75.0f,
         3,
         1.0f},
        {"no fold up below 0.55 of the support",
         {{c(75, 1.0f), c(150, 0.6f)}, {c(75, 1.0f)}, {c(75, 1.0f), c(150, 0.6f)}},
         75.0f,
         3,
         1.0f},
        // Seeds deciding 120 and 120.5 keep one hypothesis: the confidence is then 1.
        {"nearby decisions merge",
         {{c(120, 1.0f), c(120.5f, 0.9f)},
          {c(120, 1.0f), c(120.5f, 0.9f)},
          {c(120, 1.0f), c(120.5f, 0.9f)}},
         120.0f,
         3,
         1.0f},
    };
    MultiResolutionParams params;
    for (const Case& t : cases) {
        const auto got = detail::fuse_resolutions(t.lists, 44100, params, nullptr, {});
        ASSERT_TRUE(got.has_value()) << t.name;
        EXPECT_FLOAT_EQ(got->estimate.bpm, t.bpm) << t.name;
        EXPECT_EQ(got->estimate.method_agreement, t.agreement) << t.name;
        EXPECT_FLOAT_EQ(got->estimate.confidence, t.confidence) << t.name;
        ASSERT_EQ(got->candidates.size(), t.lists.hop512.size()) << t.name;
        for (const auto& candidate : got->candidates) {
            EXPECT_EQ(candidate.selected, std::fabs(candidate.bpm - t.bpm) < 0.75f) << t.name;
        }
    }
}

TEST(ResolutionFusion, SeedsWithoutHypotheses) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ResolutionLists lists{{}, {c(nan, 1.0f), c(0.0f, 1.0f), c(500.0f, 1.0f)}, {}};
    EXPECT_EQ(detail::fuse_resolutions(lists, 44100, MultiResolutionParams{}, nullptr, {}).error(),
              AnalysisError::processing_error("Multi-resolution fusion produced no hypotheses"));
}

TEST(BeatAlignment, PeriodAndLengthLimits) {
    // Pulses every 43 frames: 120.2 BPM at 44.1 kHz and hop 512.
    std::vector<float> pulses(860, 0.0f);
    for (std::size_t i = 0; i < pulses.size(); i += 43) pulses[i] = 1.0f;
    const float on_beat = beat_alignment(pulses, 44100, 120.19f);
    EXPECT_GT(on_beat, 5.0f);
    EXPECT_GT(on_beat, beat_alignment(pulses, 44100, 120.19f * 1.5f) + 0.4f);
    EXPECT_EQ(beat_alignment(std::vector<float>(15, 1.0f), 44100, 120.0f), 0.0f);
    EXPECT_EQ(beat_alignment(pulses, 0, 120.0f), 0.0f);
    EXPECT_EQ(beat_alignment(pulses, 44100, 0.0f), 0.0f);
    EXPECT_EQ(beat_alignment(pulses, 44100, 2000.0f), 0.0f);  // period below 3 frames
    EXPECT_EQ(beat_alignment(pulses, 44100, 5.0f), 0.0f);     // period above 512 frames
}

TEST(MultiResolution, TooShort) {
    const std::vector<float> samples(2047, 0.1f);
    EXPECT_EQ(
        multi_resolution_tempogram_from_samples(samples, 44100, MultiResolutionParams{}, nullptr)
            .error(),
        AnalysisError::invalid_input("Audio too short for STFT"));
}

TEST(MultiResolution, DiagnosticsGoToStandardError) {
    TempogramOptions options = TempogramOptions::from_config(AnalysisConfig::defaults());
    options.debug_track_id = 7;
    options.debug_gt_bpm = 120.0f;
    const auto samples = testing::drum_loop(120.0, 6.0, 44100, 3);
    ::testing::internal::CaptureStderr();
    const auto got =
        multi_resolution_tempogram_from_samples(samples, 44100, MultiResolutionParams{}, &options);
    const std::string dump = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(
        dump.rfind("\n=== DEBUG multi-res (track_id=7) ===\nGT bpm: 120.000\nhop=256 top-5:\n", 0),
        0u);
    EXPECT_NE(dump.find("Fusion scores (T anchored at GT, after guardrails+prior):\n"),
              std::string::npos);
    EXPECT_NE(dump.find("ratio_2T_256="), std::string::npos);
    options.debug_track_id.reset();
    const auto quiet =
        multi_resolution_tempogram_from_samples(samples, 44100, MultiResolutionParams{}, &options);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(quiet->estimate, got->estimate);  // diagnostics change nothing
}

// Seeded drum loops, 30 s, with the default configuration, across the DJ range.
class MultiResolutionDrumLoop : public ::testing::TestWithParam<double> {};

TEST_P(MultiResolutionDrumLoop, TempoWithinOneBpm) {
    const double bpm = GetParam();
    const AnalysisConfig config = AnalysisConfig::defaults();
    const auto options = TempogramOptions::from_config(config);
    const auto params = MultiResolutionParams::from_config(config);
    const auto samples = testing::drum_loop(bpm, 30.0, 44100, 7);
    const auto got = multi_resolution_tempogram_from_samples(samples, 44100, params, &options);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->estimate.bpm, bpm, 1.0);
    EXPECT_LE(got->candidates.size(), config.tempogram_candidates_to_emit);
}

INSTANTIATE_TEST_SUITE_P(Tempi, MultiResolutionDrumLoop,
                         ::testing::Values(85.0, 105.0, 125.0, 145.0, 165.0));

}  // namespace
}  // namespace zorvat_dsp::features::period
