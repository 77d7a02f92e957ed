#include "zorvat_dsp/features/period/novelty.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace zorvat_dsp::features::period {
namespace {

using Spectrogram = std::vector<std::vector<float>>;

Spectrogram random_frames(std::size_t frames, std::size_t bins, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 2.0f);
    Spectrogram out(frames, std::vector<float>(bins));
    for (auto& frame : out) {
        for (float& v : frame) v = value(random);
    }
    return out;
}

// Every curve function on the shared edge cases: identical frames, a louder copy, a fade-out.
TEST(Novelty, SimpleTransitions) {
    const std::vector<float> quiet{0.1f, 0.5f, 0.2f, 0.3f};
    std::vector<float> loud(quiet);
    for (float& v : loud) v *= 3.0f;
    using Curve = std::function<Result<std::vector<float>>(const Spectrogram&)>;
    const std::pair<const char*, Curve> curves[] = {
        {"hfc", [](const Spectrogram& s) { return hfc_novelty(s, 44100); }},
        {"hfc band", [](const Spectrogram& s) { return hfc_novelty_band(s, 1, 4); }},
        {"energy", [](const Spectrogram& s) { return energy_flux_novelty(s); }},
        {"energy band", [](const Spectrogram& s) { return energy_flux_novelty_band(s, 0, 3); }},
        {"superflux", [](const Spectrogram& s) { return superflux_novelty(s, 1); }},
        {"superflux band", [](const Spectrogram& s) { return superflux_novelty_band(s, 1, 1, 4); }},
        {"mel", [](const Spectrogram& s) { return mel_superflux_novelty(s, 8, 4, 1, 0.0f, 0.0f); }},
    };
    for (const auto& [name, curve] : curves) {
        EXPECT_EQ(curve(Spectrogram{quiet, quiet}).value(), std::vector<float>{0.0f}) << name;
        EXPECT_EQ(curve(Spectrogram{quiet, loud}).value(), std::vector<float>{1.0f}) << name;
        EXPECT_EQ(curve(Spectrogram{loud, quiet, quiet}).value(), (std::vector<float>{0.0f, 0.0f}))
            << name;
        EXPECT_TRUE(curve(Spectrogram{quiet}).value().empty()) << name;
        Spectrogram ragged{quiet, quiet, {1.0f}};
        EXPECT_EQ(curve(ragged).error().message(),
                  "Inconsistent frame lengths: frame 0 has 4 bins, frame 2 has 1 bins")
            << name;
        EXPECT_EQ(curve(Spectrogram{{}, {}}).error(),
                  AnalysisError::invalid_input("Empty magnitude frames"))
            << name;
    }
}

TEST(Novelty, RatesBandsAndRadii) {
    const Spectrogram one{{1.0f, 2.0f}};
    EXPECT_TRUE(hfc_novelty(Spectrogram{}, 0)->empty());
    EXPECT_EQ(hfc_novelty(one, 0).error(), AnalysisError::invalid_input("Sample rate must be > 0"));
    EXPECT_TRUE(hfc_novelty(one, 44100)->empty());

    const Spectrogram frames = random_frames(20, 16, 1);
    EXPECT_EQ(superflux_novelty(frames, 0).value(), superflux_novelty(frames, 1).value());
    for (const auto& [first, end] :
         {std::pair<std::size_t, std::size_t>{3, 4}, {5, 5}, {9, 2}, {16, 20}, {40, 50}}) {
        EXPECT_TRUE(hfc_novelty_band(frames, first, end)->empty()) << first << "," << end;
        EXPECT_TRUE(energy_flux_novelty_band(frames, first, end)->empty());
        EXPECT_TRUE(superflux_novelty_band(frames, 2, first, end)->empty());
    }
    // A band reaching past the spectrum is clipped to it.
    EXPECT_EQ(energy_flux_novelty_band(frames, 0, 100).value(),
              energy_flux_novelty(frames).value());

    const Spectrogram two_bins{{1.0f, 1.0f}, {2.0f, 2.0f}};
    EXPECT_EQ(mel_superflux_novelty(two_bins, 0, 4, 1, 0, 0).error(),
              AnalysisError::invalid_input("Sample rate must be > 0"));
    EXPECT_EQ(mel_superflux_novelty(Spectrogram{{1.0f}, {2.0f}}, 8000, 4, 1, 0, 0).error(),
              AnalysisError::invalid_input("Not enough FFT bins"));
}

TEST(Novelty, MelLimitsAndBandCount) {
    const Spectrogram frames = random_frames(12, 257, 2);
    const auto curve = [&](std::size_t bands, float lo, float hi) {
        return mel_superflux_novelty(frames, 16000, bands, 2, lo, hi).value();
    };
    const auto nyquist = curve(10, 30.0f, 8000.0f);
    for (const float hi : {0.0f, -5.0f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), 9000.0f}) {
        EXPECT_EQ(curve(10, 30.0f, hi), nyquist) << hi;
    }
    EXPECT_EQ(curve(10, 500.0f, 100.0f), curve(10, 500.0f, 501.0f));
    EXPECT_EQ(curve(2, 30.0f, 8000.0f), curve(4, 30.0f, 8000.0f));
    EXPECT_NE(curve(3, 30.0f, 8000.0f), curve(5, 30.0f, 8000.0f));
}

// The windowed maximum must give what scanning each window does.
TEST(Novelty, SuperfluxMatchesADirectWindowScan) {
    const Spectrogram frames = random_frames(6, 23, 3);
    for (const std::size_t radius : {1u, 2u, 5u, 30u}) {
        for (const auto& [lo, hi] : {std::pair<std::size_t, std::size_t>{0, 23}, {4, 11}}) {
            std::vector<float> expected(frames.size() - 1);
            for (std::size_t t = 1; t < frames.size(); ++t) {
                float sum = 0.0f;
                for (std::size_t k = lo; k < hi; ++k) {
                    float m = 0.0f;
                    for (std::size_t j = (k >= lo + radius ? k - radius : lo);
                         j <= std::min(hi - 1, k + radius); ++j) {
                        m = std::max(m, std::log1p(frames[t - 1][j]));
                    }
                    const float e = std::max(std::log1p(frames[t][k]) - m, 0.0f);
                    sum += e * e;
                }
                expected[t - 1] = std::sqrt(sum);
            }
            float top = 0.0f;
            for (const float v : expected) top = std::max(top, v);
            for (float& v : expected) v /= top;
            const auto got = lo == 0 ? superflux_novelty(frames, radius)
                                     : superflux_novelty_band(frames, radius, lo, hi);
            EXPECT_EQ(got.value(), expected) << radius << " " << lo;
        }
    }
}

TEST(CombinedNovelty, LengthsWeightsAndConditioning) {
    const std::vector<float> a(10, 0.5f);
    const std::vector<float> b(8, 0.5f);
    const std::vector<float> c(9, 0.5f);
    EXPECT_EQ(combined_novelty_with_params(a, b, c, 16, 5, 0.5f, 0.3f, 0.2f).size(), 8u);
    EXPECT_TRUE(combined_novelty_with_params(a, {}, c, 16, 5, 0.5f, 0.3f, 0.2f).empty());
    const auto zero_weights = combined_novelty_with_params(a, b, c, 0, 0, 0.0f, -1.0f, 0.0f);
    EXPECT_EQ(zero_weights, std::vector<float>(8, 0.0f));

    // Windows below 2 switch both steps off: only the mix and its normalisation remain.
    const std::vector<float> x{0.0f, 2.0f, 1.0f, 4.0f};
    EXPECT_EQ(combined_novelty_with_params(x, x, x, 1, 1, 1.0f, 1.0f, 1.0f),
              (std::vector<float>{0.0f, 0.5f, 0.25f, 1.0f}));
    // Local mean over [k − 1, k + 1] clipped, rectified, then smoothing over the same window.
    const std::vector<float> y{0.0f, 3.0f, 0.0f, 0.0f, 3.0f, 0.0f};
    const auto conditioned = combined_novelty_with_params(y, y, y, 2, 0, 1.0f, 1.0f, 1.0f);
    // Means 1/2, 1/3, 1/3, 1/3, 1/3, 1/2 of the normalised curve (1 at the pulses).
    const std::vector<float> expected{0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    ASSERT_EQ(conditioned.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(conditioned[i], expected[i], 1e-6f);
    const auto smoothed = combined_novelty_with_params(y, y, y, 0, 3, 1.0f, 1.0f, 1.0f);
    const std::vector<float> means{0.5f, 1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f / 3, 0.5f};
    for (std::size_t i = 0; i < means.size(); ++i) EXPECT_NEAR(smoothed[i], means[i] / 0.5f, 1e-6f);
}

}  // namespace
}  // namespace zorvat_dsp::features::period
