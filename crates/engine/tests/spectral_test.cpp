#include "lumbra_engine/spectral.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fixture.hpp"
#include "lumbra_engine/decode.hpp"
#include "numeric.hpp"

namespace lumbra_engine {
namespace {

using testing::TempDir;

constexpr std::uint32_t kRate = 44100;

std::vector<float> sine(double hz, double seconds, float amplitude = 0.5f) {
    std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / kRate));
    }
    return out;
}

std::vector<float> white_noise(std::size_t count) {
    std::vector<float> out;
    for (std::int32_t v : testing::noise(count, 1 << 20, 7)) {
        out.push_back(0.5f * static_cast<float>(v) / static_cast<float>(1 << 20));
    }
    return out;
}

TEST(Spectral, FramesStartBeforeTheLastFullFrame) {
    EXPECT_EQ(numeric::frame_count(8192, 2048, 1024), 6u);
    EXPECT_EQ(numeric::frame_count(8193, 2048, 1024), 7u);
    EXPECT_EQ(numeric::frame_count(2048, 2048, 1024), 0u);
    EXPECT_EQ(numeric::frame_count(1024, 1024, 256), 0u);
    EXPECT_EQ(numeric::frame_count(1025, 1024, 256), 1u);
}

TEST(Spectral, ShortSilentOrRatelessInputGivesZeros) {
    EXPECT_EQ(spectral(white_noise(8191), kRate), SpectralValues{});
    EXPECT_NE(spectral(white_noise(8192), kRate), SpectralValues{});
    EXPECT_EQ(spectral(std::vector<float>(5 * kRate, 0.0f), kRate), SpectralValues{});
    EXPECT_EQ(spectral(white_noise(20000), 0), SpectralValues{});
    EXPECT_EQ(spectral({}, kRate), SpectralValues{});
}

TEST(Spectral, SineHasItsFrequencyAsBrightnessAndNoCutoff) {
    const SpectralValues v = spectral(sine(1000.0, 3.0), kRate);
    EXPECT_NEAR(v.brightness, 1000.0f, 20.0f);
    EXPECT_EQ(v.cutoff_hz, 0.0f);
}

TEST(Spectral, WhiteNoiseIsBrightWithoutCutoff) {
    const SpectralValues v = spectral(white_noise(3 * kRate), kRate);
    EXPECT_NEAR(v.brightness, kRate / 4.0f, 0.03f * kRate / 4.0f);
    EXPECT_EQ(v.cutoff_hz, 0.0f);
}

TEST(Spectral, LowPassedNoiseHasItsEdgeAsCutoff) {
    const TempDir dir;
    const auto file = dir / "lowpassed.wav";
    ASSERT_TRUE(testing::run("sox -n -r 44100 -e floating-point -b 32 -c 1 " +
                             testing::quoted(file) + " synth 3 whitenoise vol 0.5 sinc -16000"));
    const auto decoded = decode_mono(file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().full();
    const SpectralValues v = spectral(decoded->samples, decoded->sample_rate);
    // The window's leakage carries the spectrum's fall below the reference some 20 bins past
    // the filter's edge.
    EXPECT_GE(v.cutoff_hz, 15800.0f);
    EXPECT_LE(v.cutoff_hz, 16800.0f);
    EXPECT_NEAR(v.brightness, 8000.0f, 400.0f);
}

// Clicks one sample long, placed at a frame's centre, light exactly one frame each (the next
// frame sees them at its window's zero); `gap_frames` apart.
std::vector<float> clicks(std::size_t count, std::size_t gap_frames, std::size_t offset) {
    std::vector<float> out(2 * kRate, 0.0f);
    for (std::size_t c = 0; c < count; ++c) out[offset + 1024 * (4 + c * gap_frames)] = 0.8f;
    return out;
}

TEST(Spectral, OnsetRateCountsOnlyTheLoudFrames) {
    const float per_hop = kRate / 1024.0f;
    struct Case {
        const char* name;
        std::size_t count, gap_frames, offset;
        float rate;
    };
    const Case cases[] = {
        // One loud frame per click, each an onset.
        {"centred clicks", 8, 6, 0, per_hop},
        // Half-way into two frames: both loud, only the first rises.
        {"straddling clicks", 8, 6, 512, per_hop / 2.0f},
        // Two frames apart, inside the 3-frame gap: the middle one is dropped and the gap runs
        // from the first, so the third counts.
        {"clicks inside the gap", 3, 2, 0, 2.0f * per_hop / 3.0f},
    };
    for (const Case& c : cases) {
        const SpectralValues v = spectral(clicks(c.count, c.gap_frames, c.offset), kRate);
        EXPECT_NEAR(v.onset_rate, c.rate, 1e-3f * c.rate) << c.name;
    }
}

TEST(Spectral, NotANumberDoesNotBreakThePass) {
    std::vector<float> samples = white_noise(3 * kRate);
    samples[10000] = std::nanf("");
    const SpectralValues v = spectral(samples, kRate);
    EXPECT_TRUE(std::isfinite(v.brightness));
    EXPECT_TRUE(std::isfinite(v.onset_rate));
}

TEST(Spectral, LowRatesGiveNoCutoff) {
    for (std::uint32_t rate : {8000u, 10199u, 1u}) {
        std::vector<float> samples = white_noise(20000);
        EXPECT_EQ(spectral(samples, rate).cutoff_hz, 0.0f) << rate;
    }
}

}  // namespace
}  // namespace lumbra_engine
