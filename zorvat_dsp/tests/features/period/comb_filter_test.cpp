#include "zorvat_dsp/features/period/comb_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/log_capture.hpp"

namespace zorvat_dsp::features::period {
namespace {

constexpr std::uint32_t kRate = 44100;

// Onsets every half second from `offset`, covering `beats` + 1 positions.
std::vector<std::uint64_t> train(std::uint64_t offset, std::size_t beats) {
    std::vector<std::uint64_t> out;
    for (std::size_t k = 0; k <= beats; ++k) out.push_back(offset + k * 22050);
    return out;
}

float score_at(const std::vector<BpmCandidate>& list, float bpm) {
    for (const auto& c : list) {
        if (std::fabs(c.bpm - bpm) < 1e-3f) return c.confidence;
    }
    return 0.0f;  // below the 0.1 cut, or not on the grid
}

TEST(CombFilter, OctavesOfARegularTrain) {
    const auto got = estimate_bpm_from_comb_filter(train(0, 40), kRate, 40.0f, 240.0f, 1.0f);
    ASSERT_TRUE(got.has_value());
    EXPECT_FLOAT_EQ(score_at(*got, 120.0f), 1.0f);
    EXPECT_FLOAT_EQ(score_at(*got, 60.0f), 1.0f);
    EXPECT_NEAR(score_at(*got, 240.0f), 0.5f, 0.02f);
    // By score, highest first; ties keep ascending BPM.
    EXPECT_EQ(got->front().confidence, 1.0f);
    for (std::size_t i = 1; i < got->size(); ++i) {
        const auto& a = (*got)[i - 1];
        const auto& b = (*got)[i];
        EXPECT_TRUE(a.confidence > b.confidence || (a.confidence == b.confidence && a.bpm < b.bpm));
        EXPECT_GE(b.confidence, 0.1f);
    }
}

TEST(CombFilter, BeatsCountFromSampleZero) {
    // Shifted by half a period, the same train misses every grid beat of its own tempo.
    const auto got = estimate_bpm_from_comb_filter(train(11025, 40), kRate, 40.0f, 240.0f, 1.0f);
    ASSERT_TRUE(got.has_value());
    EXPECT_LT(score_at(*got, 120.0f), 0.3f);
}

TEST(CombFilter, ErrorsAndTooFewOnsets) {
    const std::vector<std::uint64_t> some{0, 22050};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<std::uint64_t> onsets;
        std::uint32_t rate;
        float min, max, resolution;
        const char* message;
    };
    const Case cases[] = {
        {"no onsets", {}, 0, 0.0f, 0.0f, 0.0f, "Empty onset list"},
        {"zero rate", some, 0, 40.0f, 240.0f, 1.0f, "Invalid sample rate: 0"},
        {"inverted range", some, kRate, 240.0f, 40.0f, 1.0f, "Invalid BPM range: [240.0, 40.0]"},
        {"NaN bound", some, kRate, nan, 240.0f, 1.0f, "Invalid BPM range: [nan, 240.0]"},
        {"zero resolution", some, kRate, 40.0f, 240.0f, 0.0f, "Invalid BPM resolution: 0.00"},
        // The mend: these would never end, or take millions of steps.
        {"resolution below the f32 step", some, kRate, 40.0f, 240.0f, 1e-9f,
         "Invalid BPM resolution: 0.00"},
        {"resolution that stalls half way", some, kRate, 40.0f, 240.0f, 5e-6f,
         "Invalid BPM resolution: 0.00"},
        {"too many steps", some, kRate, 40.0f, 240.0f, 1e-3f, "Invalid BPM resolution: 0.00"},
        {"NaN resolution", some, kRate, 40.0f, 240.0f, nan, "Invalid BPM resolution: nan"},
        {"infinite resolution", some, kRate, 40.0f, 240.0f, inf, "Invalid BPM resolution: inf"},
    };
    for (const Case& c : cases) {
        const auto got =
            estimate_bpm_from_comb_filter(c.onsets, c.rate, c.min, c.max, c.resolution);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().kind(), AnalysisError::Kind::InvalidInput) << c.name;
        EXPECT_EQ(got.error().message(), c.message) << c.name;
    }
    // A period below one sample is a numerical error.
    EXPECT_EQ(estimate_bpm_from_comb_filter(some, 10, 40.0f, 900.0f, 100.0f).error(),
              AnalysisError::numerical_error("Invalid period: 0.94 samples for BPM 640.00"));

    const testing::LogCapture capture;
    const std::vector<std::uint64_t> one{5};
    EXPECT_TRUE(estimate_bpm_from_comb_filter(one, kRate, 40.0f, 240.0f, 1.0f)->empty());
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{"Too few onsets for comb filter: 1"});
}

TEST(CombFilter, CoarseResolutionsStillReachTheTopOfTheRange) {
    const auto got = estimate_bpm_from_comb_filter(train(0, 40), kRate, 60.0f, 240.0f, 60.0f);
    ASSERT_TRUE(got.has_value());
    std::vector<float> bpms;
    for (const auto& c : *got) bpms.push_back(c.bpm);
    std::sort(bpms.begin(), bpms.end());
    EXPECT_EQ(bpms, (std::vector<float>{60.0f, 120.0f, 180.0f, 240.0f}));
}

}  // namespace
}  // namespace zorvat_dsp::features::period
