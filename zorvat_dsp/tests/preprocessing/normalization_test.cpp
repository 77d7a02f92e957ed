#include "zorvat_dsp/preprocessing/normalization.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>

#include "support/log_capture.hpp"
#include "support/signals.hpp"

namespace zorvat_dsp::preprocessing {
namespace {

using testing::LogCapture;
using testing::sine;
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

float peak(const std::vector<float>& samples) {
    float p = 0.0f;
    for (const float x : samples) p = std::max(p, std::fabs(x));
    return p;
}

NormalizationParams pipeline(NormalizationMethod method) {
    return {-14.0f, 1.0f, method};
}

TEST(NormalizePeak, SineReachesTheHeadroomBelowFullScale) {
    auto samples = sine(440.0, 0.5f, 44100, 44100);
    const LogCapture capture;
    const auto result = normalize(samples, pipeline(NormalizationMethod::Peak), 44100.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->loudness_lufs.has_value());
    EXPECT_NEAR(result->peak_db, -6.0206f, 1e-3f);
    EXPECT_NEAR(result->gain_db, 20.0f * std::log10(0.891251f / 0.5f), 1e-3f);
    EXPECT_NEAR(peak(samples), 0.891251f, 1e-5f);
    // Output RMS of a sine: the peak minus 3.01 dB.
    EXPECT_NEAR(result->rms_db, -1.0f - 3.0103f, 1e-3f);
    EXPECT_TRUE(capture.messages(log::Level::Warn).empty());
    EXPECT_EQ(capture.messages(log::Level::Debug),
              (std::vector<std::string>{"Normalizing 44100 samples using Peak at 44100 Hz",
                                        "Peak normalization: peak=-6.02 dB, gain=5.02 dB"}));
    EXPECT_EQ(capture.lines().front().target, "zorvat_dsp::preprocessing::normalization");
}

TEST(NormalizeRms, SquareWaveTakesTheTargetGainWithoutClipping) {
    std::vector<float> samples(4410);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
    const LogCapture capture;
    const auto result = normalize(samples, pipeline(NormalizationMethod::RMS), 44100.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_NEAR(result->gain_db, -12.0f, 1e-4f);
    EXPECT_NEAR(result->rms_db, 0.0f, 1e-4f);  // of the input in this mode
    EXPECT_NEAR(result->peak_db, 0.0f, 1e-4f);
    for (const float x : samples) EXPECT_NEAR(std::fabs(x), 0.251189f, 1e-5f);
    EXPECT_TRUE(capture.messages(log::Level::Warn).empty());
}

TEST(NormalizeRms, LimitsTheGainWhenThePeakWouldClip) {
    std::vector<float> samples(44100, 0.001f);
    samples[100] = 0.5f;
    const LogCapture capture;
    const auto result = normalize(samples, pipeline(NormalizationMethod::RMS), 44100.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_NEAR(peak(samples), 1.0f, 1e-6f);
    EXPECT_NEAR(result->gain_db, 20.0f * std::log10(2.0f), 1e-4f);
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{"RMS normalization would cause clipping, limiting gain"});
}

// Magnitude of the weighting high-pass at f, from its analogue prototype (corner 1681.974 Hz,
// Q = 1 / 1.189297) through the bilinear transform the coefficients encode.
double weighting_gain(double f, double rate) {
    const double w0 = 2 * std::numbers::pi * 1681.974 / rate;
    const double alpha = std::sin(w0) * 0.5 * 1.189297;
    const double c = std::cos(w0);
    const std::complex<double> z = std::polar(1.0, 2 * std::numbers::pi * f / rate);
    const auto zi = 1.0 / z;
    const auto num = (1 + c) / 2 * (1.0 - 2.0 * zi + zi * zi);
    const auto den = (1 + alpha) - 2 * c * zi + (1 - alpha) * zi * zi;
    return std::abs(num / den);
}

TEST(NormalizeLoudness, MeasuresTheWeightedLevelAndReachesTheTarget) {
    struct Case {
        double frequency;
        float amplitude;
        bool limited;
    };
    // A loud 1 kHz tone needs little gain; a quiet 200 Hz tone, mostly removed by the weighting,
    // would need so much that the headroom limit applies.
    const Case cases[] = {{1000.0, 0.9f, false}, {5000.0, 0.05f, false}, {200.0, 0.5f, true}};
    for (const auto& c : cases) {
        auto samples = sine(c.frequency, c.amplitude, 44100, 2 * 44100);
        const double h = weighting_gain(c.frequency, 44100.0);
        const double expected_lufs =
            -0.691 + 10 * std::log10(c.amplitude * c.amplitude / 2 * h * h);

        const LogCapture capture;
        const auto result = normalize(samples, pipeline(NormalizationMethod::Loudness), 44100.0f);
        ASSERT_TRUE(result.has_value()) << c.frequency;
        ASSERT_TRUE(result->loudness_lufs.has_value());
        EXPECT_NEAR(*result->loudness_lufs, expected_lufs, 0.05) << c.frequency;
        EXPECT_NEAR(result->peak_db, 20 * std::log10(c.amplitude), 1e-3) << c.frequency;
        const auto warnings = capture.messages(log::Level::Warn);
        if (c.limited) {
            EXPECT_EQ(warnings, std::vector<std::string>{"LUFS normalization would cause clipping, "
                                                         "limiting gain to preserve headroom"});
            EXPECT_NEAR(peak(samples), 0.891251f, 1e-4f);
        } else {
            EXPECT_TRUE(warnings.empty()) << c.frequency;
            EXPECT_NEAR(result->gain_db, -14.0 - *result->loudness_lufs, 1e-4);
            const float expected_peak = c.amplitude * std::pow(10.0f, result->gain_db / 20.0f);
            EXPECT_NEAR(peak(samples), expected_peak, 1e-4f) << c.frequency;
        }
    }
}

TEST(NormalizeLoudness, SilenceFallsBackToPeakModeWithItsWarningsInOrder) {
    std::vector<float> samples(44100, 0.0f);
    const LogCapture capture;
    const auto result = normalize(samples, pipeline(NormalizationMethod::Loudness), 44100.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (NormalizationResult{std::nullopt, kMinusInf, kMinusInf, 0.0f}));
    EXPECT_EQ(capture.messages(log::Level::Warn),
              (std::vector<std::string>{
                  "All audio blocks below LUFS gate threshold (-70 LUFS)",
                  "Audio is too quiet for LUFS measurement, using peak normalization fallback",
                  "Audio is silent or extremely quiet, cannot normalize"}));
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return x == 0.0f; }));
}

TEST(Normalize, SilentInputIsLeftAloneInEveryMode) {
    for (const auto method : {NormalizationMethod::Peak, NormalizationMethod::RMS}) {
        std::vector<float> samples(1000, 1e-12f);
        const auto before = samples;
        const LogCapture capture;
        const auto result = normalize(samples, pipeline(method), 44100.0f);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, (NormalizationResult{std::nullopt, kMinusInf, kMinusInf, 0.0f}));
        EXPECT_EQ(samples, before);
        EXPECT_EQ(capture.messages(log::Level::Warn),
                  std::vector<std::string>{"Audio is silent or extremely quiet, cannot normalize"});
    }
}

TEST(Normalize, ErrorsLeaveTheSamplesUnchanged) {
    struct Case {
        NormalizationMethod method;
        float rate;
        std::size_t count;
        const char* message;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {NormalizationMethod::Peak, 44100.0f, 0, "Empty audio samples"},
        {NormalizationMethod::RMS, 44100.0f, 0, "Empty audio samples"},
        {NormalizationMethod::Loudness, 0.0f, 0, "Empty audio samples"},
        {NormalizationMethod::Loudness, 0.0f, 100, "Invalid sample rate"},
        {NormalizationMethod::Loudness, -8000.0f, 100, "Invalid sample rate"},
        {NormalizationMethod::Loudness, nan, 100, "Invalid sample rate"},
        {NormalizationMethod::Loudness, 2.0f, 100, "Sample rate too low for LUFS calculation"},
    };
    for (const auto& c : cases) {
        auto samples = sine(3.0, 0.3f, 100, c.count);
        const auto before = samples;
        const auto result = normalize(samples, pipeline(c.method), c.rate);
        ASSERT_FALSE(result.has_value()) << c.message;
        EXPECT_EQ(result.error(), AnalysisError::invalid_input(c.message));
        EXPECT_EQ(samples, before) << c.message;
    }
}

TEST(NormalizeLoudness, RatesJustAboveTheLimitAndHugeRatesWork) {
    // 2.5 Hz gives a block of exactly one sample; an enormous rate one block over everything.
    for (const float rate : {2.5f, 3.0e38f}) {
        auto samples = sine(0.3, 0.3f, 10, 50);
        const auto result = normalize(samples, pipeline(NormalizationMethod::Loudness), rate);
        EXPECT_TRUE(result.has_value()) << rate;
    }
}

// Without the output's measure every mode scales the samples to the same bits and reports the
// same values but the output level. The peak skips a NaN wherever it lies, in the four-lane part
// or the tail (the level modes measure NaN and leave such input alone).
TEST(Normalize, UnmeasuredOutputScalesTheSame) {
    constexpr std::size_t kNone = 0;
    const struct {
        NormalizationMethod method;
        std::size_t nan_at;
    } cases[] = {{NormalizationMethod::Peak, kNone},
                 {NormalizationMethod::Peak, 5},
                 {NormalizationMethod::Peak, 44102},
                 {NormalizationMethod::RMS, kNone},
                 {NormalizationMethod::Loudness, kNone}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.method) << " NaN at " << c.nan_at);
        auto measured = sine(440.0, 0.5f, 44100, 44103);
        if (c.nan_at != kNone) measured[c.nan_at] = std::numeric_limits<float>::quiet_NaN();
        measured[17] = -0.75f;  // the peak
        auto unmeasured = measured;
        NormalizationParams params = pipeline(c.method);
        const auto with = normalize(measured, params, 44100.0f);
        params.measure_output = false;
        const auto without = normalize(unmeasured, params, 44100.0f);
        ASSERT_TRUE(with.has_value());
        ASSERT_TRUE(without.has_value());
        EXPECT_EQ(with->peak_db, without->peak_db);
        EXPECT_NEAR(with->peak_db, 20.0f * std::log10(0.75f), 1e-4f);
        EXPECT_EQ(with->gain_db, without->gain_db);
        EXPECT_EQ(with->loudness_lufs, without->loudness_lufs);
        if (c.method == NormalizationMethod::RMS) {
            EXPECT_EQ(with->rms_db, without->rms_db);
        } else {
            EXPECT_TRUE(std::isnan(without->rms_db));
        }
        ASSERT_EQ(measured.size(), unmeasured.size());
        EXPECT_EQ(0,
                  std::memcmp(measured.data(), unmeasured.data(), measured.size() * sizeof(float)));
    }
}

}  // namespace
}  // namespace zorvat_dsp::preprocessing
