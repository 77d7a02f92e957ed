#include "zorvat_dsp/features/chroma/stft.hpp"

#include <gtest/gtest.h>

#include "fft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <thread>

namespace zorvat_dsp::features::chroma {
namespace {

std::vector<float> sine(float frequency, float amplitude, std::uint32_t rate, std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency *
                                                         static_cast<double>(i) / rate));
    }
    return out;
}

// Every magnitude, bit for bit, as one frame at a time through the plan: the window's products
// and sqrt(re² + im²) per bin, in frame sizes whose bin counts leave a remainder of every length.
TEST(ComputeStft, EqualsTheFramesOneAtATimeBitForBit) {
    for (const std::size_t frame : {2u, 6u, 8u, 14u, 1024u, 2048u}) {
        SCOPED_TRACE(frame);
        std::vector<float> x = sine(440.0f, 0.5f, 8000, 4 * frame + 3);
        for (std::size_t i = 0; i < x.size(); i += 7) x[i] += 0.25f;
        const std::size_t hop = std::max<std::size_t>(1, frame / 3);
        const auto got = compute_stft(x, frame, hop);
        ASSERT_TRUE(got.has_value());
        auto plan = fft::RealForward::create(frame);
        ASSERT_TRUE(plan.has_value());
        for (std::size_t j = 0; j < got->size(); ++j) {
            const auto input = plan->input();
            for (std::size_t i = 0; i < frame; ++i) {
                const auto w = static_cast<float>(
                    0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(frame - 1))));
                input[i] = x[j * hop + i] * w;
            }
            plan->execute();
            const auto bins = plan->output();
            for (std::size_t k = 0; k < bins.size(); ++k) {
                const float re = bins[k].real();
                const float im = bins[k].imag();
                const float want = std::sqrt(re * re + im * im);
                ASSERT_EQ(std::bit_cast<std::uint32_t>((*got)[j][k]),
                          std::bit_cast<std::uint32_t>(want))
                    << "frame " << j << " bin " << k;
            }
        }
    }
}

TEST(ComputeStft, FrameCountsAtTheEdges) {
    struct Case {
        std::size_t samples, frame, hop, frames;
    };
    const Case cases[] = {
        {8191, 8192, 512, 0},       {8192, 8192, 512, 1}, {8192 + 511, 8192, 512, 1},
        {8192 + 512, 8192, 512, 2}, {2, 2, 1, 1},         {10, 4, 3, 3},
    };
    for (const auto& c : cases) {
        const std::vector<float> samples(c.samples, 0.25f);
        const auto stft = compute_stft(samples, c.frame, c.hop);
        ASSERT_TRUE(stft.has_value()) << c.samples;
        ASSERT_EQ(stft->size(), c.frames) << c.samples << "/" << c.frame << "/" << c.hop;
        for (const auto& frame : *stft) EXPECT_EQ(frame.size(), c.frame / 2 + 1);
    }
}

TEST(ComputeStft, SinePeaksAtItsBinWithTheHannGain) {
    // 1000 Hz at 8000 Hz with N = 256 lies exactly on bin 32. The symmetric Hann window sums to
    // (N - 1) / 2, so the peak magnitude is amplitude / 2 · (N - 1) / 2.
    const std::size_t n = 256;
    const auto stft = compute_stft(sine(1000.0f, 0.8f, 8000, 4096), n, 128);
    ASSERT_TRUE(stft.has_value());
    ASSERT_EQ(stft->size(), (4096 - n) / 128 + 1);
    for (const auto& frame : *stft) {
        const auto peak = std::max_element(frame.begin(), frame.end()) - frame.begin();
        EXPECT_EQ(peak, 32);
        EXPECT_NEAR(frame[32], 0.8f / 2 * (n - 1) / 2, 0.5f);
    }
}

TEST(ComputeStft, RefusesSizesThatCannotWork) {
    const std::vector<float> samples(100, 0.1f);
    struct Case {
        std::size_t frame, hop;
        const char* message;
    };
    const Case cases[] = {
        {0, 1, "Frame size must be >= 2, got 0"},
        {1, 1, "Frame size must be >= 2, got 1"},
        {64, 0, "Hop size must be > 0"},
        {std::size_t{1} << 40, 1, "Frame size must be <= 2147483647, got 1099511627776"},
    };
    for (const auto& c : cases) {
        const auto stft = compute_stft(samples, c.frame, c.hop);
        ASSERT_FALSE(stft.has_value()) << c.frame << "/" << c.hop;
        EXPECT_EQ(stft.error().kind(), AnalysisError::Kind::InvalidInput);
        EXPECT_EQ(stft.error().message(), c.message);
    }
}

TEST(ComputeStft, EightThreadsAtOnceMatchOneThread) {
    const auto samples = sine(440.0f, 0.5f, 44100, 44100);
    const auto expected = compute_stft(samples, 2048, 512);
    ASSERT_TRUE(expected.has_value());

    constexpr int kThreads = 8;
    std::vector<Spectrogram> results(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Different frame sizes interleave planning with the other threads' execution.
                for (const std::size_t n :
                     {std::size_t{2048}, static_cast<std::size_t>(1000 + 37 * t)}) {
                    auto stft = compute_stft(samples, n, 512);
                    if (stft && n == 2048) results[t] = std::move(*stft);
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], *expected) << "thread " << t;
}

}  // namespace
}  // namespace zorvat_dsp::features::chroma
