#include "zorvat_dsp/features/period/legacy_bpm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/log_capture.hpp"

namespace zorvat_dsp::features::period {
namespace {

std::vector<std::uint64_t> train(double bpm, double seconds) {
    std::vector<std::uint64_t> out;
    const double period = 60.0 * 44100.0 / bpm;
    for (double t = 0.0; t < seconds * 44100.0; t += period) {
        out.push_back(static_cast<std::uint64_t>(std::lround(t)));
    }
    return out;
}

// Tempi whose period is a whole number of hops (60 · 44100 / (512 · L)), so that the onset
// frames are evenly spaced. For other tempi the frame spacing alternates between two lags and the
// autocorrelation prefers twice the period, which the preferred-range rule then picks; and a
// perfect train at 147.66 (lag 35) is pulled to its half by the double-tempo correction, because
// the comb filter scores its half at 1.0 too. Both are the legacy path's known octave habits.
TEST(LegacyBpm, RegularTrainsGiveTheirTempo) {
    const auto guardrails = LegacyGuardrails::from_config(AnalysisConfig::defaults());
    for (const double lag : {57.0, 43.0, 40.0}) {
        const double bpm = 60.0 * 44100.0 / (512.0 * lag);
        const auto guarded =
            estimate_bpm_internal(train(bpm, 20.0), 44100, 512, guardrails, 40.0f, 240.0f, 1.0f);
        const auto plain =
            estimate_bpm_internal(train(bpm, 20.0), 44100, 512, std::nullopt, 40.0f, 240.0f, 1.0f);
        ASSERT_TRUE(guarded.has_value() && guarded->has_value()) << bpm;
        ASSERT_TRUE(plain.has_value() && plain->has_value()) << bpm;
        EXPECT_NEAR((*guarded)->bpm, bpm, 1.0) << bpm;
        EXPECT_EQ((*plain)->bpm, (*guarded)->bpm) << bpm;
        // Inside the preferred range the guardrails multiply by 1.3.
        EXPECT_FLOAT_EQ((*guarded)->confidence, (*plain)->confidence * 1.3f) << bpm;
    }
}

TEST(LegacyBpm, EmptyAndFailingInputs) {
    const testing::LogCapture capture;
    const std::vector<std::uint64_t> one{1000};
    const auto none = estimate_bpm_internal(one, 44100, 512, std::nullopt, 40, 240, 1);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    const std::vector<std::uint64_t> first_hop{1, 2};
    EXPECT_EQ(estimate_bpm_internal(first_hop, 44100, 512, std::nullopt, 40, 240, 1).error(),
              AnalysisError::processing_error("Signal too short for autocorrelation"));
    // The comb filter's refusal of a resolution that would never advance reaches the caller.
    EXPECT_EQ(estimate_bpm_internal(train(120, 20), 44100, 512, std::nullopt, 40, 240, 1e-9f)
                  .error()
                  .message(),
              "Invalid BPM resolution: 0.00");
}

}  // namespace
}  // namespace zorvat_dsp::features::period
