#include "zorvat_dsp/preprocessing/silence.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/log_capture.hpp"
#include "support/signals.hpp"

namespace zorvat_dsp::preprocessing {
namespace {

using testing::concat;
using testing::LogCapture;
using testing::sine;

constexpr std::uint32_t kRate = 44100;
const SilenceParams kPipeline{2048, -40.0f, 500};

std::vector<float> zeros(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(std::lround(seconds * kRate)), 0.0f);
}
std::vector<float> tone(double seconds) {
    return sine(440.0, 0.5f, kRate, static_cast<std::size_t>(std::lround(seconds * kRate)));
}

TEST(DetectAndTrim, LeadingSilenceGoesShortTrailingSilenceStays) {
    const auto input = concat({zeros(0.2), tone(10.0), zeros(0.2)});
    const LogCapture capture;
    const auto out = detect_and_trim(input, kRate, kPipeline);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->regions.size(), 1u);
    const auto lead = out->regions[0];
    EXPECT_EQ(lead.start_sample, 0u);
    // The region ends at the start of the first frame that reaches into the tone.
    EXPECT_EQ(lead.end_sample % 1024, 0u);
    EXPECT_LE(lead.end_sample, 8820u);
    EXPECT_GT(lead.end_sample, 8820u - 2048u);
    ASSERT_EQ(out->samples.size(), input.size() - lead.end_sample);
    EXPECT_TRUE(std::equal(out->samples.begin(), out->samples.end(),
                           input.begin() + static_cast<std::ptrdiff_t>(lead.end_sample)));
    EXPECT_EQ(capture.messages(log::Level::Debug),
              (std::vector<std::string>{
                  "Detecting silence: 458640 samples at 44100 Hz, threshold=-40.0 dB, "
                  "min_duration=500 ms",
                  "Silence detection: trimmed from 458640 to " +
                      std::to_string(out->samples.size()) + " samples, found 1 silence regions"}));
    EXPECT_EQ(capture.lines().front().target, "zorvat_dsp::preprocessing::silence");
}

TEST(DetectAndTrim, LongSilencesFormRegionsShortOnesInsideDoNot) {
    // 1 s of silence inside and at the end is at least 22 frames of 1024; 0.2 s is not.
    const auto input =
        concat({tone(2.0), zeros(1.0), tone(2.0), zeros(0.2), tone(2.0), zeros(1.0)});
    const auto out = detect_and_trim(input, kRate, kPipeline);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->regions.size(), 2u);
    const auto middle = out->regions[0];
    const auto tail = out->regions[1];
    EXPECT_GE(middle.start_sample, 2u * kRate);
    EXPECT_LE(middle.end_sample, 3u * kRate);
    EXPECT_GE(middle.end_sample - middle.start_sample, 22u * 1024u);
    EXPECT_EQ(tail.end_sample, input.size());
    // Only the trailing region is cut off; the middle one stays in the samples.
    EXPECT_EQ(out->samples.size(), tail.start_sample);
}

TEST(DetectAndTrim, AllSilentInputIsOneRegionAndNothingKept) {
    for (const std::size_t count : {std::size_t{44100}, std::size_t{1000}}) {
        const std::vector<float> input(count, 0.0f);
        const auto out = detect_and_trim(input, kRate, kPipeline);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->regions, (std::vector<SilenceRegion>{{0, count}})) << count;
        EXPECT_TRUE(out->samples.empty());
    }
}

TEST(DetectAndTrim, InputShorterThanAFrameIsOneFrame) {
    const auto input = tone(1000.0 / kRate);
    const LogCapture capture;
    const auto out = detect_and_trim(input, kRate, kPipeline);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->regions.empty());
    EXPECT_EQ(out->samples, input);
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{
                  "Frame size (2048) larger than audio length (1000), treating as single frame"});
}

TEST(DetectAndTrim, RefusesArgumentsThatCannotWork) {
    const auto input = tone(0.1);
    struct Case {
        std::uint32_t rate;
        std::size_t frame;
        const char* message;
    };
    const Case cases[] = {
        {0, 2048, "Sample rate must be > 0"},
        {0, 0, "Sample rate must be > 0"},
        {kRate, 0, "Frame size must be > 0"},
        {kRate, 1, "Frame size must be >= 2, got 1"},
    };
    for (const auto& c : cases) {
        const auto out = detect_and_trim(input, c.rate, {c.frame, -40.0f, 500});
        ASSERT_FALSE(out.has_value()) << c.message;
        EXPECT_EQ(out.error(), AnalysisError::invalid_input(c.message));
    }
    // Empty input is no error, whatever the arguments.
    const auto empty = detect_and_trim({}, 0, {0, -40.0f, 500});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->samples.empty() && empty->regions.empty());
}

TEST(DetectAndTrim, AFrameExactlyAtTheThresholdIsSilent) {
    // -40 dB is an RMS of 0.01; a level of 0.01 is silent, a little more is not.
    const std::vector<float> at(4096, 0.01f);
    const std::vector<float> above(4096, 0.0101f);
    const auto silent = detect_and_trim(at, kRate, kPipeline);
    const auto loud = detect_and_trim(above, kRate, kPipeline);
    ASSERT_TRUE(silent.has_value() && loud.has_value());
    EXPECT_TRUE(silent->samples.empty());
    EXPECT_EQ(loud->samples, above);
}

TEST(DetectAndTrim, HugeFramesAndRatesStayDefined) {
    const auto input = concat({zeros(0.1), tone(0.5)});
    const auto out =
        detect_and_trim(input, 4'000'000'000u, {std::size_t{1} << 62, -40.0f, 4'000'000'000u});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->samples, input);  // one frame over all of it, and it is not silent
}

}  // namespace
}  // namespace zorvat_dsp::preprocessing
