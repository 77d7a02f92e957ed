#include "zorvat_dsp/features/period/autocorrelation.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/log_capture.hpp"

namespace zorvat_dsp::features::period {
namespace {

using Peaks = std::vector<std::pair<std::size_t, float>>;

TEST(FindPeaksInAcf, Rules) {
    struct Case {
        const char* name;
        std::vector<float> acf;
        Peaks peaks;
    };
    const Case cases[] = {
        {"too short", {0.0f, 5.0f}, {}},
        {"all zero", {0.0f, 0.0f, 0.0f, 0.0f}, {}},
        {"stands out by exactly a tenth of the maximum",
         {0.0f, 3.0f, 2.0f, 10.0f, 0.0f},
         {{103, 10.0f}, {101, 3.0f}}},
        {"falls short of a tenth", {0.0f, 3.0f, 2.5f, 10.0f, 0.0f}, {{103, 10.0f}}},
        {"plateau is never a peak", {0.0f, 5.0f, 5.0f, 0.0f}, {}},
        {"sorted by value",
         {0.0f, 3.0f, 0.0f, 9.0f, 0.0f, 6.0f, 0.0f},
         {{103, 9.0f}, {105, 6.0f}, {101, 3.0f}}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_peaks_in_acf(c.acf, 100), c.peaks) << c.name;
}

TEST(AutocorrelationBpm, RegularTrainGivesItsTempoAndOctaves) {
    std::vector<std::uint64_t> onsets;
    for (std::uint64_t k = 0; k < 40; ++k) onsets.push_back(k * 22050);  // 120 BPM
    const auto got = estimate_bpm_from_autocorrelation(onsets, 44100, 512, 40.0f, 240.0f);
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->empty());
    // Lag 43 (22050 / 512 = 43.07) is the strongest; its BPM is 60 · 44100 / (43 · 512).
    EXPECT_FLOAT_EQ(got->front().bpm, 60.0f * 44100.0f / (43.0f * 512.0f));
    EXPECT_LE(got->front().confidence, 1.0f);
    for (const auto& c : *got) {
        EXPECT_GE(c.bpm, 40.0f);
        EXPECT_LE(c.bpm, 240.0f);
    }
}

TEST(AutocorrelationBpm, ErrorsAndEmptyResults) {
    const std::vector<std::uint64_t> some{0, 22050};
    EXPECT_EQ(estimate_bpm_from_autocorrelation({}, 44100, 512, 40, 240).error(),
              AnalysisError::invalid_input("Empty onset list"));
    EXPECT_EQ(estimate_bpm_from_autocorrelation(some, 0, 512, 40, 240).error(),
              AnalysisError::invalid_input("Invalid sample rate: 0"));
    EXPECT_EQ(estimate_bpm_from_autocorrelation(some, 44100, 0, 40, 240).error(),
              AnalysisError::invalid_input("Invalid hop size: 0"));
    EXPECT_EQ(estimate_bpm_from_autocorrelation(some, 44100, 512, 0, 240).error(),
              AnalysisError::invalid_input("Invalid BPM range: [0.0, 240.0]"));
    const std::vector<std::uint64_t> first_hop{3, 100, 511};
    EXPECT_EQ(estimate_bpm_from_autocorrelation(first_hop, 44100, 512, 40, 240).error(),
              AnalysisError::processing_error("Signal too short for autocorrelation"));

    const testing::LogCapture capture;
    const std::vector<std::uint64_t> one{1000};
    EXPECT_TRUE(estimate_bpm_from_autocorrelation(one, 44100, 512, 40, 240)->empty());
    // The largest onset in hop 128: U = 129 is not above max_lag 129.
    const std::vector<std::uint64_t> short_train{0, 128 * 512};
    EXPECT_TRUE(estimate_bpm_from_autocorrelation(short_train, 44100, 512, 40, 240)->empty());
    EXPECT_EQ(capture.messages(log::Level::Warn),
              (std::vector<std::string>{"Too few onsets for autocorrelation: 1",
                                        "Invalid lag range: [22, 129] for ACF length 129"}));
}

}  // namespace
}  // namespace zorvat_dsp::features::period
