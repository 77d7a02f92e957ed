#include "zorvat_dsp/features/onset/energy_flux.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "features/onset/frame_rms.hpp"

#include "support/log_capture.hpp"

namespace zorvat_dsp::features::onset {
namespace {

using testing::LogCapture;

constexpr std::size_t kFrame = 2048;
constexpr std::size_t kHop = 512;

// 5 ms bursts of a 1 kHz square-ish tone every `spacing` samples, the first at `first`.
std::vector<float> clicks(std::size_t length, std::size_t first, std::size_t spacing) {
    std::vector<float> out(length, 0.0f);
    for (std::size_t start = first; start < length; start += spacing) {
        for (std::size_t i = 0; i < 220 && start + i < length; ++i) {
            out[start + i] = (i / 22) % 2 == 0 ? 0.8f : -0.8f;
        }
    }
    return out;
}

TEST(EnergyFluxOnsets, OneOnsetPerClickStampedAtTheFrameThatFirstHoldsIt) {
    // 120 BPM at 44.1 kHz; the first click away from the start so it has a rise before it.
    const std::size_t spacing = 22050;
    const std::size_t first = 11025;
    const auto samples = clicks(44100 * 6, first, spacing);
    const auto onsets = detect_energy_flux_onsets(samples, kFrame, kHop, -20.0f);
    ASSERT_TRUE(onsets.has_value());
    std::vector<std::size_t> expected_clicks;
    for (std::size_t c = first; c + kFrame < samples.size(); c += spacing)
        expected_clicks.push_back(c);
    ASSERT_EQ(onsets->size(), expected_clicks.size());
    for (std::size_t i = 0; i < onsets->size(); ++i) {
        const std::uint64_t onset = (*onsets)[i];
        // The first frame holding the attack starts less than one frame before it.
        EXPECT_EQ(onset % kHop, 0u);
        EXPECT_LE(onset, expected_clicks[i]);
        EXPECT_GT(onset + kFrame, expected_clicks[i]) << i;
    }
}

TEST(EnergyFluxOnsets, DegenerateInputGivesNoOnsets) {
    const LogCapture capture;
    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    const Case cases[] = {
        {"constant", std::vector<float>(44100, 0.5f)},
        {"silence", std::vector<float>(44100, 0.0f)},
        {"exactly one frame", clicks(kFrame, 100, 1000)},
        {"exactly two frames (one flux value)", clicks(kFrame + kHop, 1000, 100000)},
    };
    for (const Case& c : cases) {
        const auto onsets = detect_energy_flux_onsets(c.samples, kFrame, kHop, -20.0f);
        ASSERT_TRUE(onsets.has_value()) << c.name;
        EXPECT_TRUE(onsets->empty()) << c.name;
    }
    EXPECT_TRUE(capture.messages(log::Level::Warn).empty());
}

TEST(EnergyFluxOnsets, ArgumentsAndShortInput) {
    const std::vector<float> none;
    const auto empty = detect_energy_flux_onsets(none, 0, 0, -20.0f);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    const std::vector<float> some(100, 0.1f);
    EXPECT_EQ(detect_energy_flux_onsets(some, 0, kHop, -20.0f).error(),
              AnalysisError::invalid_input("Frame size must be > 0"));
    EXPECT_EQ(detect_energy_flux_onsets(some, kFrame, 0, -20.0f).error(),
              AnalysisError::invalid_input("Hop size must be > 0"));

    const LogCapture capture;
    const auto short_input = detect_energy_flux_onsets(some, kFrame, kHop, -20.0f);
    ASSERT_TRUE(short_input.has_value());
    EXPECT_TRUE(short_input->empty());
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{
                  "Frame size (2048) larger than audio length (100), returning empty onsets"});
    EXPECT_EQ(capture.lines().front().target, "zorvat_dsp::features::onset::energy_flux");
}

TEST(EnergyFluxOnsets, ImpulsesInNonOverlappingFramesGiveTheirFrameStarts) {
    std::vector<float> samples(64, 0.0f);
    for (std::size_t i = 9; i < 64; i += 16) samples[i] = 1.0f;
    const auto onsets = detect_energy_flux_onsets(samples, 4, 4, -20.0f);
    ASSERT_TRUE(onsets.has_value());
    EXPECT_EQ(*onsets, (std::vector<std::uint64_t>{8, 24, 40, 56}));
}

// Frames summed sixteen or four together give each frame's own level, bit for bit: frame counts
// either side of the groups, frames of a length that is no multiple of four, hops shorter and
// longer than a frame, and levels far apart whose f64 sums round.
TEST(EnergyFluxOnsets, FrameLevelsSummedTogetherEqualEachAlone) {
    const struct {
        std::size_t frames, frame, hop;
    } cases[] = {{15, 2048, 512}, {16, 2048, 512}, {17, 2048, 512}, {37, 2048, 512},
                 {33, 1023, 300}, {20, 64, 100},   {3, 7, 1},       {50, 5, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.frames << " frames of " << c.frame << ", hop " << c.hop);
        std::vector<float> samples((c.frames - 1) * c.hop + c.frame + c.hop / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(std::sin(0.173 * static_cast<double>(i))) *
                         (i % 11 == 0 ? 0.97f : 1.3e-4f);
        }
        std::vector<float> want;
        for (std::size_t t = 0; t < c.frames; ++t) {
            double sum = 0.0;
            for (std::size_t i = 0; i < c.frame; ++i) {
                const double x = samples[t * c.hop + i];
                sum += x * x;
            }
            want.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(c.frame))));
        }
        EXPECT_EQ(detail::frame_rms(samples, c.frame, c.hop), want);
    }
    EXPECT_TRUE(detail::frame_rms(std::vector<float>(10, 1.0f), 11, 4).empty());
}

}  // namespace
}  // namespace zorvat_dsp::features::onset
