#include "zorvat_dsp/features/chroma/extractor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/signals.hpp"

namespace zorvat_dsp::features::chroma {
namespace {

constexpr std::uint32_t kChromaRate = 44100;
constexpr std::size_t kChromaFft = 8192;

std::size_t argmax(const std::vector<float>& v) {
    return static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

float norm(const std::vector<float>& v) {
    float sum = 0.0f;
    for (const float x : v) sum += x * x;
    return std::sqrt(sum);
}

Spectrogram sine_spectrogram(double hz) {
    auto stft = compute_stft(testing::sine(hz, 0.5f, kChromaRate, kChromaFft), kChromaFft, 512);
    EXPECT_TRUE(stft.has_value());
    return *stft;
}

// A frame with one spike at the bin of `hz` (which must sit on a bin).
std::vector<float> spike_frame(std::size_t bins, std::size_t bin, float value = 1.0f) {
    std::vector<float> frame(bins, 0.0f);
    frame[bin] = value;
    return frame;
}

TEST(FrameChroma, A440LandsOnPitchClass9InBothMappingsAnd8WhenTunedUpASemitone) {
    const auto frame = sine_spectrogram(440.0).front();
    for (const bool soft : {false, true}) {
        const auto plain = frame_chroma(frame, kChromaRate, kChromaFft, soft, 0.5f, 0.0f);
        EXPECT_EQ(argmax(plain), 9u) << soft;
        EXPECT_NEAR(norm(plain), 1.0f, 1e-5f);
        const auto tuned = frame_chroma(frame, kChromaRate, kChromaFft, soft, 0.5f, 1.0f);
        EXPECT_EQ(argmax(tuned), 8u) << soft;
    }
}

TEST(FrameChroma, SoftMappingWeighsThreeNeighboursAndSplitsAHalfwayBinEvenly) {
    // With sr = N = 1024 each bin is 1 Hz wide. 440 Hz sits on class 9: weights 1 at 9 and
    // exp(-1 / (2 σ²)) on 8 and 10, nothing elsewhere.
    const float sigma = 0.5f;
    const auto on_a = frame_chroma(spike_frame(513, 440), 1024, 1024, true, sigma, 0.0f);
    const float side = std::exp(-1.0f / (2.0f * sigma * sigma));
    const float n = std::sqrt(1.0f + 2.0f * side * side);
    for (std::size_t c = 0; c < 12; ++c) {
        const float expected = c == 9 ? 1.0f / n : (c == 8 || c == 10) ? side / n : 0.0f;
        EXPECT_NEAR(on_a[c], expected, 1e-5f) << c;
    }
    // Halfway between A and A#: a tuning offset of -0.5 puts 440 Hz at position 9.5.
    const auto halfway = frame_chroma(spike_frame(513, 440), 1024, 1024, true, sigma, -0.5f);
    EXPECT_NEAR(halfway[9], halfway[10], 1e-6f);
    EXPECT_GT(halfway[9], 0.5f);
    for (std::size_t c = 0; c < 12; ++c) {
        if (c < 8 || c > 11) {
            EXPECT_EQ(halfway[c], 0.0f) << c;
        }
    }
}

TEST(FrameChroma, BinsOutside100To5000HzAndZeroRatesGiveZeros) {
    const std::vector<float> zeros(12, 0.0f);
    // 50 Hz and 6000 Hz at 1 Hz per bin.
    EXPECT_EQ(frame_chroma(spike_frame(8193, 50), 16384, 16384, true, 0.5f, 0.0f), zeros);
    EXPECT_EQ(frame_chroma(spike_frame(8193, 6000), 16384, 16384, true, 0.5f, 0.0f), zeros);
    EXPECT_EQ(frame_chroma({}, kChromaRate, kChromaFft, true, 0.5f, 0.0f), zeros);
    // A zero FFT size would make every frequency NaN.
    EXPECT_EQ(frame_chroma(spike_frame(513, 440), kChromaRate, 0, true, 0.5f, 0.0f), zeros);
    EXPECT_EQ(frame_chroma(spike_frame(513, 440), 0, 1024, false, 0.5f, 0.0f), zeros);
}

TEST(FrameHpcp, OnePeakAt110HzSpreadsItsFourHarmonicsWithDecayingWeights) {
    // 1 Hz bins; a peak of magnitude 1 at 110 Hz; σ = 0.1, so each harmonic lands on one class.
    const float decay = 0.6f;
    const float sigma = 0.1f;
    const auto hpcp = frame_hpcp(spike_frame(2049, 110), 4096, 4096, 24, 4, false, sigma, 0.0f,
                                 decay, 0.5f, 100.0f, 5000.0f, 31);
    // 110, 220 and 440 Hz are A (class 9); 330 Hz is E (class 4), 0.0196 semitone above it.
    const float off = 12.0f * std::log2(3.0f) - 19.0f;
    const float a = 1.0f + decay / 2.0f + decay * decay * decay / 4.0f;
    const float e = decay * decay / 3.0f * std::exp(-off * off / (2.0f * sigma * sigma));
    const float n = std::sqrt(a * a + e * e);
    EXPECT_NEAR(hpcp[9], a / n, 1e-4f);
    EXPECT_NEAR(hpcp[4], e / n, 1e-4f);
    for (std::size_t c = 0; c < 12; ++c) {
        if (c != 9 && c != 4) {
            EXPECT_LT(hpcp[c], 1e-6f) << c;
        }
    }
}

TEST(FrameHpcp, DegenerateFramesGiveZeros) {
    const std::vector<float> zeros(12, 0.0f);
    const auto call = [](std::vector<float> frame, std::uint32_t sr, std::size_t n) {
        return frame_hpcp(frame, sr, n, 24, 4, false, 0.5f, 0.0f, 0.6f, 0.5f, 100.0f, 5000.0f, 31);
    };
    EXPECT_EQ(call({}, kChromaRate, kChromaFft), zeros);
    EXPECT_EQ(call({1.0f, 2.0f}, 4, 4), zeros);                          // fewer than 3 bins
    EXPECT_EQ(call(std::vector<float>(2049, 1.0f), 4096, 4096), zeros);  // flat: no peak
    EXPECT_EQ(call(spike_frame(2049, 440), 0, 4096), zeros);
    EXPECT_EQ(call(spike_frame(2049, 440), 4096, 0), zeros);
}

TEST(FrameHpcp, WhiteningPicksWeakPeaksButWeighsThemByTheirRawMagnitude) {
    // Two peaks on quarter-hertz bins: A4 (440 Hz, strong) and C5 (523.25 Hz, weak). With one
    // peak kept, the raw spectrum keeps A; whitening divides by a local mean, which lifts C to a
    // ratio close to A's, so that both are kept, each weighted by its raw magnitude.
    std::vector<float> frame(8193, 0.01f);
    frame[1760] = 1.0f;
    frame[2093] = 0.2f;
    const auto raw =
        frame_hpcp(frame, 4096, 16384, 1, 1, false, 0.01f, 0.0f, 0.6f, 1.0f, 100.0f, 5000.0f, 31);
    EXPECT_EQ(argmax(raw), 9u);
    EXPECT_LT(raw[0], 1e-6f);
    const auto both =
        frame_hpcp(frame, 4096, 16384, 2, 1, true, 0.01f, 0.0f, 0.6f, 1.0f, 100.0f, 5000.0f, 31);
    // A carries five times C.
    EXPECT_NEAR(both[9] / both[0], 5.0f, 1e-2f);
}

TEST(Extractors, OneEnergyPerVectorAndZeroFramesGiveZeros) {
    Spectrogram spectrogram = sine_spectrogram(440.0);
    spectrogram.push_back(std::vector<float>(spectrogram.front().size(), 0.0f));
    const std::vector<float> zeros(12, 0.0f);

    const auto plain = extract_chroma_from_spectrogram_with_options_and_energy_tuned(
        spectrogram, kChromaRate, kChromaFft, true, 0.5f, 0.0f);
    const auto hpcp = extract_hpcp_from_spectrogram_with_options_and_energy_tuned(
        spectrogram, kChromaRate, kChromaFft, 24, 4, false, 31, 0.5f, 0.0f, 0.6f, 0.5f);
    const auto blend = extract_hpcp_bass_blend_from_spectrogram_with_options_and_energy_tuned(
        spectrogram, kChromaRate, kChromaFft, 24, 4, false, 31, 0.5f, 0.0f, 0.6f, 0.5f, 55.0f,
        300.0f, 0.35f);
    for (const auto* result : {&plain, &hpcp, &blend}) {
        ASSERT_TRUE(result->has_value());
        const auto& [chroma, energy] = **result;
        ASSERT_EQ(chroma.size(), 2u);
        ASSERT_EQ(energy.size(), 2u);
        EXPECT_EQ(argmax(chroma[0]), 9u);
        double expected = 0.0;
        for (const float x : spectrogram[0]) expected += static_cast<double>(x) * x;
        EXPECT_NEAR(energy[0], expected, expected * 1e-6);
        EXPECT_EQ(chroma[1], zeros);
        EXPECT_EQ(energy[1], 0.0f);
    }
}

TEST(Extractors, BassBlendWeightZeroIsTheHpcpAndAboveOneActsAsOne) {
    // A 110 Hz bass under a 660 Hz (E) tone: the bass band sees only the A.
    const auto mix = [] {
        auto low = testing::sine(110.0, 0.5f, kChromaRate, kChromaFft);
        const auto high = testing::sine(659.26, 0.5f, kChromaRate, kChromaFft);
        for (std::size_t i = 0; i < low.size(); ++i) low[i] += high[i];
        return low;
    }();
    const auto spectrogram = *compute_stft(mix, kChromaFft, 512);
    const auto hpcp = *extract_hpcp_from_spectrogram_with_options_and_energy_tuned(
        spectrogram, kChromaRate, kChromaFft, 24, 4, false, 31, 0.5f, 0.0f, 0.6f, 0.5f);
    const auto blend = [&](float w) {
        return *extract_hpcp_bass_blend_from_spectrogram_with_options_and_energy_tuned(
            spectrogram, kChromaRate, kChromaFft, 24, 4, false, 31, 0.5f, 0.0f, 0.6f, 0.5f, 55.0f,
            300.0f, w);
    };
    const auto none = blend(0.0f);
    for (std::size_t c = 0; c < 12; ++c) EXPECT_NEAR(none.chroma[0][c], hpcp.chroma[0][c], 1e-6f);
    EXPECT_EQ(blend(3.0f), blend(1.0f));
    EXPECT_GT(blend(1.0f).chroma[0][9], hpcp.chroma[0][9]);
}

TEST(Extractors, FrameChecksAndTheirTexts) {
    const Spectrogram ragged{std::vector<float>(4097, 1.0f), std::vector<float>(4096, 1.0f)};
    const Spectrogram hollow{{}, {}};
    const auto plain = [](const Spectrogram& s) {
        return extract_chroma_from_spectrogram_with_options_and_energy_tuned(
            s, kChromaRate, kChromaFft, true, 0.5f, 0.0f);
    };
    EXPECT_EQ(plain(ragged).error().message(),
              "Inconsistent spectrogram frame lengths: frame 0 has 4097 bins, frame 1 has 4096 "
              "bins");
    EXPECT_EQ(plain(hollow).error(), AnalysisError::invalid_input("Empty spectrogram frames"));
    const auto empty = plain({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->chroma.empty() && empty->energy.empty());
}

}  // namespace
}  // namespace zorvat_dsp::features::chroma
