#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "support/log_capture.hpp"
#include "zorvat_dsp/features/chroma/beat_synchronous.hpp"
#include "zorvat_dsp/features/chroma/normalization.hpp"
#include "zorvat_dsp/features/chroma/smoothing.hpp"

namespace zorvat_dsp::features::chroma {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kFft = 8192;
constexpr std::size_t kHop = 512;

// Frame i holds one spike whose bin and height tell the frame apart: frames below 130 sit on A
// (440 Hz), the others on C (523.25 Hz), all with magnitude 1 + i / 1000.
Spectrogram marked_frames(std::size_t count) {
    Spectrogram s;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<float> frame(kFft / 2 + 1, 0.0f);
        const double hz = i < 130 ? 440.0 : 523.25;
        frame[static_cast<std::size_t>(std::lround(hz * kFft / kRate))] = 1.0f + i / 1000.0f;
        s.push_back(std::move(frame));
    }
    return s;
}

float energy_of(const Spectrogram& s, std::size_t first, std::size_t last) {
    double sum = 0.0;
    for (std::size_t i = first; i <= last; ++i) {
        for (const float v : s[i]) sum += static_cast<double>(v) * v;
    }
    return static_cast<float>(sum);
}

TEST(BeatSynchronousChroma, IntervalsHoldTheFramesBetweenTheirBeats) {
    const auto s = marked_frames(200);
    const std::vector<float> beats{1.0f, 2.0f};
    const auto out = extract_beat_synchronous_chroma(s, kRate, kFft, kHop, beats, true, 0.5f, 0.0f);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->chroma.size(), 1u);
    // 1.0 <= i · 0.011610 < 2.0 for i = 87 ... 172.
    EXPECT_NEAR(out->energy[0], energy_of(s, 87, 172), 1e-3f);
    // Frames 87..129 on A, 130..172 on C: both classes present, normalised.
    float n = 0.0f;
    for (const float x : out->chroma[0]) n += x * x;
    EXPECT_NEAR(n, 1.0f, 1e-5f);
    EXPECT_GT(out->chroma[0][9], 0.5f);
    EXPECT_GT(out->chroma[0][0], 0.5f);
}

TEST(BeatSynchronousChroma, EmptyReversedAndShortIntervals) {
    const auto s = marked_frames(200);
    const std::vector<float> zeros(12, 0.0f);
    // Descending beats: one interval without frames.
    const std::vector<float> reversed{2.0f, 1.0f};
    const auto back =
        extract_beat_synchronous_chroma(s, kRate, kFft, kHop, reversed, true, 0.5f, 0.0f);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->chroma, std::vector<std::vector<float>>{zeros});
    EXPECT_EQ(back->energy, std::vector<float>{0.0f});
    // Three beats give two vectors; a gap shorter than a hop holds no frame.
    const std::vector<float> three{0.5f, 0.505f, 1.5f};
    const auto gap =
        extract_beat_synchronous_chroma(s, kRate, kFft, kHop, three, false, 0.5f, 0.0f);
    ASSERT_EQ(gap->chroma.size(), 2u);
    EXPECT_EQ(gap->chroma[0], zeros);
    EXPECT_EQ(gap->energy[0], 0.0f);
    EXPECT_GT(gap->energy[1], 0.0f);
    // A single beat gives nothing; no beats is an error unless the spectrogram is empty.
    const std::vector<float> one{1.0f};
    EXPECT_TRUE(extract_beat_synchronous_chroma(s, kRate, kFft, kHop, one, true, 0.5f, 0.0f)
                    ->chroma.empty());
    EXPECT_EQ(
        extract_beat_synchronous_chroma(s, kRate, kFft, kHop, {}, true, 0.5f, 0.0f).error(),
        AnalysisError::invalid_input("Beat-synchronous chroma requires at least one beat time"));
    EXPECT_TRUE(extract_beat_synchronous_chroma({}, kRate, kFft, kHop, {}, true, 0.5f, 0.0f)
                    ->chroma.empty());
}

TEST(SharpenChroma, PowersAndNormalises) {
    const std::vector<float> uniform(12, 1.0f / std::sqrt(12.0f));
    const auto same = sharpen_chroma(uniform, 2.0f);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(same[i], uniform[i], 1e-6f);
    std::vector<float> unit(12, 0.0f);
    unit[0] = 1.0f;
    EXPECT_EQ(sharpen_chroma(unit, 2.0f), unit);
    const auto sharper = sharpen_chroma(std::vector<float>{0.6f, 0.8f}, 2.0f);
    EXPECT_NEAR(sharper[0], 0.36f / std::sqrt(0.36f * 0.36f + 0.64f * 0.64f), 1e-6f);
    EXPECT_TRUE(sharpen_chroma({}, 2.0f).empty());

    const testing::LogCapture capture;
    sharpen_chroma(unit, 1.5f);
    EXPECT_EQ(capture.lines(),
              (std::vector<testing::CapturedLine>{{log::Level::Debug,
                                                   "zorvat_dsp::features::chroma::normalization",
                                                   "Sharpening chroma with power 1.5"}}));
}

TEST(SmoothChroma, MedianOverACentredWindowClippedAtTheEnds) {
    // One dimension holding 0, 10, 20, ... scrambled.
    const std::vector<float> values{5, 1, 4, 0, 3, 2};
    std::vector<std::vector<float>> in;
    for (const float v : values) in.push_back({v, -v});
    const testing::LogCapture capture;
    const auto out = smooth_chroma(in, 5);
    ASSERT_EQ(out.size(), 6u);
    // Vector 0: {5, 1, 4} -> 4. Vector 1: {5, 1, 4, 0} -> index 2 of {0, 1, 4, 5} = 4.
    // Vector 2: {5, 1, 4, 0, 3} -> 3. Vector 3: {1, 4, 0, 3, 2} -> 2. Vector 4: {4, 0, 3, 2} -> 3.
    // Vector 5: {0, 3, 2} -> 2.
    const std::vector<float> expected{4, 4, 3, 2, 3, 2};
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(out[c][0], expected[c]) << c;
    EXPECT_EQ(out[1][1], -1.0f);  // {-5, -4, -1, 0}: index 2
    EXPECT_EQ(capture.messages(log::Level::Debug),
              std::vector<std::string>{"Smoothing 6 chroma vectors with window size 5"});
    // Window 4 spans the same five vectors as window 5.
    EXPECT_EQ(smooth_chroma(in, 4), out);
}

TEST(SmoothChroma, SmallWindowsEmptyListsAndEmptyVectors) {
    const std::vector<std::vector<float>> in{{1, 2}, {3, 4}, {0, 9}};
    EXPECT_EQ(smooth_chroma(in, 0), in);
    EXPECT_EQ(smooth_chroma(in, 1), in);
    EXPECT_TRUE(smooth_chroma({}, 5).empty());
    EXPECT_EQ(smooth_chroma({{}, {}}, 5), (std::vector<std::vector<float>>{{}, {}}));
    // A huge window does not wrap around: every vector takes the median of all three.
    EXPECT_EQ(smooth_chroma(in, SIZE_MAX), (std::vector<std::vector<float>>(3, {1, 4})));
}

}  // namespace
}  // namespace zorvat_dsp::features::chroma
