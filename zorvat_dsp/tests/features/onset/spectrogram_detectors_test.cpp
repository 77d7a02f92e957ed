#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "features/onset/sliding_median.hpp"
#include "zorvat_dsp/features/onset/hfc.hpp"
#include "zorvat_dsp/features/onset/hpss.hpp"
#include "zorvat_dsp/features/onset/spectral_flux.hpp"

namespace zorvat_dsp::features::onset {
namespace {

using Frames = std::vector<std::vector<float>>;

// 40 frames of 64 bins: a quiet steady partial, with broadband hits at frames 10, 20 and 30.
Frames hits() {
    Frames frames(40, std::vector<float>(64, 0.01f));
    for (auto& frame : frames) frame[5] = 1.0f;
    for (const std::size_t t : {10, 20, 30}) {
        for (std::size_t b = 0; b < 64; ++b) frames[t][b] += 2.0f;
    }
    return frames;
}

TEST(SpectrogramOnsets, HitsAreFoundAtTheirFrames) {
    const Frames frames = hits();
    const std::vector<std::size_t> expected{10, 20, 30};
    EXPECT_EQ(detect_spectral_flux_onsets(frames, 0.8f).value(), expected);
    EXPECT_EQ(detect_hfc_onsets(frames, 44100, 0.8f).value(), expected);
    EXPECT_EQ(detect_hpss_onsets(frames, 0.8f).value(), expected);
    // The maximum as threshold: nothing exceeds it.
    EXPECT_TRUE(detect_spectral_flux_onsets(frames, 1.0f)->empty());
    EXPECT_TRUE(detect_hfc_onsets(frames, 44100, 1.0f)->empty());
    EXPECT_TRUE(detect_hpss_onsets(frames, 1.0f)->empty());
}

TEST(SpectrogramOnsets, ErrorsAndDegenerateInput) {
    const Frames none;
    const Frames one(1, std::vector<float>(8, 1.0f));
    const Frames empty_bins(3, std::vector<float>{});
    Frames ragged(4, std::vector<float>(8, 1.0f));
    ragged[2].resize(5);
    const auto bad_range =
        AnalysisError::invalid_input("Threshold percentile must be in [0, 1], got 1.5");
    const auto inconsistent = AnalysisError::invalid_input(
        "Inconsistent frame lengths: frame 0 has 8 bins, frame 2 has 5 bins");

    EXPECT_TRUE(detect_spectral_flux_onsets(none, 7.0f)->empty());
    EXPECT_TRUE(detect_spectral_flux_onsets(one, 0.5f)->empty());
    EXPECT_EQ(detect_spectral_flux_onsets(one, 1.5f).error(), bad_range);
    EXPECT_EQ(detect_spectral_flux_onsets(one, NAN).error().message(),
              "Threshold percentile must be in [0, 1], got NaN");
    EXPECT_EQ(detect_spectral_flux_onsets(empty_bins, 0.5f).error(),
              AnalysisError::invalid_input("Empty magnitude frames"));
    EXPECT_EQ(detect_spectral_flux_onsets(ragged, 0.5f).error(), inconsistent);

    EXPECT_TRUE(detect_hfc_onsets(none, 0, 0.5f)->empty());
    EXPECT_EQ(detect_hfc_onsets(one, 0, 0.5f).error(),
              AnalysisError::invalid_input("Sample rate must be > 0"));
    EXPECT_EQ(detect_hfc_onsets(one, 44100, -0.1f).error().message(),
              "Threshold percentile must be in [0, 1], got -0.1");
    EXPECT_TRUE(detect_hfc_onsets(one, 44100, 0.5f)->empty());
    EXPECT_EQ(detect_hfc_onsets(ragged, 44100, 0.5f).error(), inconsistent);

    EXPECT_TRUE(detect_hpss_onsets(none, 2.0f)->empty());
    EXPECT_EQ(detect_hpss_onsets(one, 1.5f).error(), bad_range);
    EXPECT_TRUE(detect_hpss_onsets(ragged, 0.5f).has_value());  // bin counts are not compared
}

TEST(HpssDecompose, Errors) {
    EXPECT_EQ(hpss_decompose(Frames{}, 10).error(),
              AnalysisError::invalid_input("Empty spectrogram"));
    EXPECT_EQ(hpss_decompose(Frames(2, std::vector<float>{}), 10).error(),
              AnalysisError::invalid_input("Empty frames"));
    Frames ragged(3, std::vector<float>(4, 1.0f));
    ragged[1].resize(6);
    EXPECT_EQ(hpss_decompose(ragged, 10).error().message(),
              "Inconsistent frame lengths: frame 0 has 4 bins, frame 1 has 6 bins");
}

TEST(HpssDecompose, MarginZeroHalvesAndSilenceStaysSilent) {
    const Frames frames = hits();
    const auto halves = hpss_decompose(frames, 0).value();
    for (std::size_t t = 0; t < frames.size(); ++t) {
        for (std::size_t b = 0; b < frames[t].size(); ++b) {
            EXPECT_NEAR(halves.harmonic[t][b], frames[t][b] * 0.5f, 1e-6f);
            EXPECT_NEAR(halves.percussive[t][b], frames[t][b] * 0.5f, 1e-6f);
        }
    }
    const Frames zeros(6, std::vector<float>(5, 0.0f));
    const auto silent = hpss_decompose(zeros, 3).value();
    EXPECT_EQ(silent.harmonic, zeros);
    EXPECT_EQ(silent.percussive, zeros);
}

TEST(HpssDecompose, SeparatesSteadyPartialsFromHits) {
    const Frames frames = hits();
    const auto parts = hpss_decompose(frames, 3).value();
    // The steady partial goes to the harmonic part, the broadband hit to the percussive one.
    EXPECT_GT(parts.harmonic[15][5], 0.9f);
    EXPECT_GT(parts.percussive[20][40], 1.9f);
    EXPECT_EQ(detect_hpss_onsets(parts.percussive, 0.8f).value(),
              (std::vector<std::size_t>{10, 20, 30}));
}

// The running median must equal sorting each shrinking window afresh.
TEST(SlidingMedian, MatchesSortingEachWindow) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(0, 6);  // many ties
    for (const std::size_t n : {1u, 2u, 5u, 30u}) {
        for (const std::size_t margin : {0u, 1u, 2u, 10u, 100u}) {
            std::vector<float> values(n);
            for (float& v : values) v = static_cast<float>(value(random)) * 0.5f;
            std::vector<float> got(n);
            std::vector<float> window;
            detail::sliding_median(
                n, margin, [&](std::size_t i) { return values[i]; },
                [&](std::size_t i, float m) { got[i] = m; }, window);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t lo = i >= margin ? i - margin : 0;
                const std::size_t hi = std::min(n - 1, i + margin);
                std::vector<float> sorted(values.begin() + static_cast<std::ptrdiff_t>(lo),
                                          values.begin() + static_cast<std::ptrdiff_t>(hi + 1));
                std::sort(sorted.begin(), sorted.end());
                const std::size_t c = sorted.size();
                const float expected =
                    c % 2 == 1 ? sorted[c / 2] : (sorted[c / 2 - 1] + sorted[c / 2]) * 0.5f;
                EXPECT_EQ(got[i], expected) << "n=" << n << " margin=" << margin << " i=" << i;
            }
        }
    }
}

}  // namespace
}  // namespace zorvat_dsp::features::onset
