#include "zorvat_dsp/features/period/tempogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "features/period/drum_loop.hpp"
#include "features/period/octave_fold.hpp"
#include "features/period/tempogram_pass.hpp"
#include "support/log_capture.hpp"
#include "zorvat_dsp/features/chroma/stft.hpp"
#include "zorvat_dsp/features/period/tempogram_autocorr.hpp"
#include "zorvat_dsp/features/period/tempogram_fft.hpp"

namespace zorvat_dsp::features::period {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kHop = 512;
constexpr double kFrameRate = 44100.0 / 512.0;

// A raised cosine with a 0.5 s period (120 BPM) at the hop-512 frame rate.
std::vector<float> cosine_novelty(std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * 2.0 *
                                                         static_cast<double>(i) / kFrameRate));
    }
    return out;
}

// Each step's strength is its own lag's normalised autocorrelation, whether it shares the lag
// with its neighbours (fine resolutions) or not, up to lags past the curve's end.
TEST(Tempograms, AutocorrelationStrengthsAreEachStepsOwn) {
    std::vector<float> novelty = cosine_novelty(700);
    for (std::size_t i = 0; i < novelty.size(); i += 7) novelty[i] *= 1.7f;
    for (const float resolution : {0.05f, 0.5f, 3.0f}) {
        SCOPED_TRACE(resolution);
        const auto got = autocorrelation_tempogram(novelty, kRate, kHop, 5.0f, 240.0f, resolution);
        ASSERT_TRUE(got.has_value());
        const float frame_rate = static_cast<float>(kRate) / static_cast<float>(kHop);
        for (const auto& entry : *got) {
            const auto lag = static_cast<std::size_t>(frame_rate / (entry.bpm / 60.0f));
            float want = 0.0f;
            if (lag < novelty.size()) {
                double sum = 0.0;
                for (std::size_t i = 0; i + lag < novelty.size(); ++i) {
                    sum += static_cast<double>(novelty[i]) * static_cast<double>(novelty[i + lag]);
                }
                want = static_cast<float>(sum / static_cast<double>(novelty.size() - lag));
            }
            ASSERT_EQ(entry.value, want) << entry.bpm << " BPM, lag " << lag;
        }
    }
}

TEST(Tempograms, CosineNoveltyPeaksAt120) {
    const auto novelty = cosine_novelty(2584);  // 30 s
    const auto fft = fft_tempogram(novelty, kRate, kHop, 40.0f, 240.0f);
    ASSERT_TRUE(fft.has_value());
    const double bin = kFrameRate / 4096.0 * 60.0;  // N = 4096
    EXPECT_LE(std::fabs(fft->front().bpm - 120.0), bin);
    for (std::size_t i = 1; i < fft->size(); ++i) EXPECT_GE((*fft)[i - 1].value, (*fft)[i].value);

    const auto autocorr = autocorrelation_tempogram(novelty, kRate, kHop, 40.0f, 240.0f, 1.0f);
    ASSERT_TRUE(autocorr.has_value());
    EXPECT_EQ(autocorr->size(), 201u);
    // The lag of 120 BPM is 43 frames (43.07 truncated), which 118 and 119 BPM share; equal
    // strengths keep ascending BPM order.
    EXPECT_EQ(autocorr->front().bpm, 118.0f);
    EXPECT_EQ((*autocorr)[1].bpm, 119.0f);
    EXPECT_EQ((*autocorr)[2].bpm, 120.0f);
    EXPECT_EQ((*autocorr)[2].value, autocorr->front().value);
}

TEST(Tempograms, Errors) {
    const std::vector<float> curve(100, 0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> novelty;
        std::uint32_t rate, hop;
        float min, max;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, 0, 0, 0, 0, "Novelty curve is empty"},
        {"rate", curve, 0, kHop, 40, 240, "Sample rate must be > 0"},
        {"hop", curve, kRate, 0, 40, 240, "Hop size must be > 0"},
        {"min", curve, kRate, kHop, 0, 240, "Invalid BPM range: min=0, max=240"},
        {"order", curve, kRate, kHop, 240, 40.5f, "Invalid BPM range: min=240, max=40.5"},
        {"NaN", curve, kRate, kHop, nan, 240, "Invalid BPM range: min=NaN, max=240"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fft_tempogram(c.novelty, c.rate, c.hop, c.min, c.max).error(),
                  AnalysisError::invalid_input(c.message))
            << c.name;
        EXPECT_EQ(autocorrelation_tempogram(c.novelty, c.rate, c.hop, c.min, c.max, 1.0f).error(),
                  AnalysisError::invalid_input(c.message))
            << c.name;
    }
    // Resolutions the f32 steps cannot walk are refused instead of looping.
    for (const auto& [resolution, text] : {std::pair<float, const char*>{0.0f, "0"},
                                           {-1.0f, "-1"},
                                           {1e-9f, "0.000000001"},
                                           {nan, "NaN"},
                                           {std::numeric_limits<float>::infinity(), "inf"},
                                           {1e-3f, "0.001"}}) {
        EXPECT_EQ(
            autocorrelation_tempogram(curve, kRate, kHop, 40, 240, resolution).error(),
            AnalysisError::invalid_input(std::string("BPM resolution must be > 0, got ") + text));
    }
    // One value: only the 0 BPM bin, outside any range.
    const std::vector<float> one{1.0f};
    EXPECT_TRUE(fft_tempogram(one, kRate, kHop, 40, 240)->empty());
}

TEST(OctaveFold, FoldsUnlessTheWinnerIsMuchStronger) {
    struct Case {
        const char* name;
        std::vector<TempogramCandidate> scored;
        float min;
        std::size_t chosen;
    };
    const Case cases[] = {
        {"half has half the support", {{200, 0.9f, 1.0f, 1.0f}, {100.2f, 0.5f, 0.5f, 0.5f}}, 40, 1},
        {"half strong in one measure", {{200, 0.9f, 1.0f, 1.0f}, {100, 0.3f, 0.1f, 0.6f}}, 40, 1},
        {"winner more than twice as strong in both",
         {{200, 0.9f, 1.0f, 1.0f}, {100, 0.3f, 0.4f, 0.4f}},
         40,
         0},
        {"no candidate near the half", {{200, 0.9f, 1.0f, 1.0f}, {101, 0.5f, 0.9f, 0.9f}}, 40, 0},
        {"half out of range", {{190, 0.9f, 1.0f, 1.0f}, {95, 0.5f, 0.9f, 0.9f}}, 100, 0},
        {"not above 180", {{180, 0.9f, 1.0f, 1.0f}, {90, 0.5f, 0.9f, 0.9f}}, 40, 0},
        {"first candidate near the half wins",
         {{220, 0.9f, 1.0f, 1.0f}, {110.5f, 0.6f, 0.9f, 0.9f}, {110, 0.5f, 0.9f, 0.9f}},
         40,
         1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::fold_octave(c.scored, c.min, 240.0f), c.chosen) << c.name;
    }
}

TEST(TempogramEstimator, ErrorsAndCandidateCounts) {
    const std::vector<std::vector<float>> none;
    EXPECT_EQ(estimate_bpm_tempogram(none, kRate, kHop, 40, 240, 1).error(),
              AnalysisError::invalid_input("Empty magnitude frames"));
    const std::vector<std::vector<float>> one(1, std::vector<float>(16, 1.0f));
    EXPECT_EQ(estimate_bpm_tempogram(one, kRate, kHop, 40, 240, 1).error(),
              AnalysisError::processing_error("Novelty curve is empty after extraction"));

    const auto samples = testing::drum_loop(120.0, 8.0, kRate, 5);
    const auto frames = chroma::compute_stft(samples, 2048, kHop).value();
    const auto none_kept =
        estimate_bpm_tempogram_with_candidates(frames, kRate, kHop, 40, 240, 1, 0);
    ASSERT_TRUE(none_kept.has_value());
    EXPECT_TRUE(none_kept->candidates.empty());
    const auto three = estimate_bpm_tempogram_with_candidates(frames, kRate, kHop, 40, 240, 1, 3);
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(three->candidates.size(), 3u);
    EXPECT_EQ(three->estimate, none_kept->estimate);
    EXPECT_EQ(estimate_bpm_tempogram(frames, kRate, kHop, 40, 240, 1).value(), three->estimate);
    const auto all = estimate_bpm_tempogram_with_candidates(frames, kRate, kHop, 40, 240, 1, 1000);
    ASSERT_TRUE(all.has_value());
    std::size_t selected = 0;
    for (const auto& c : all->candidates) {
        EXPECT_EQ(c.selected, std::fabs(c.bpm - all->estimate.bpm) < 0.75f) << c.bpm;
        selected += c.selected ? 1 : 0;
    }
    EXPECT_GE(selected, 1u);
    EXPECT_EQ(estimate_bpm_tempogram(frames, kRate, kHop, 40, 240, 1e-9f).error().message(),
              "BPM resolution must be > 0, got 0.000000001");
}

TEST(TempogramEstimator, BandEdgesBeyondNyquistLeaveOnlyTheLowBand) {
    TempogramOptions options = TempogramOptions::from_config(AnalysisConfig::defaults());
    options.band_low_max_hz = 30000.0f;
    options.enable_mel_novelty = false;
    const auto samples = testing::drum_loop(120.0, 6.0, kRate, 2);
    const auto frames = chroma::compute_stft(samples, 2048, kHop).value();
    const testing::LogCapture capture;
    ASSERT_TRUE(estimate_bpm_tempogram_band_fusion(frames, kRate, kHop, 40, 240, 1, options));
    std::vector<std::string> selection;
    for (const auto& line : capture.messages(log::Level::Debug)) {
        if (line.starts_with("Tempogram metrical selection:")) selection.push_back(line);
    }
    ASSERT_EQ(selection.size(), 1u);
    EXPECT_TRUE(selection[0].ends_with("variants=seed=[full+low], score=[full]")) << selection[0];

    options.band_score_full_only = false;
    options.enable_mel_novelty = true;
    const testing::LogCapture again;
    ASSERT_TRUE(estimate_bpm_tempogram_band_fusion(frames, kRate, kHop, 40, 240, 1, options));
    bool found = false;
    for (const auto& line : again.messages(log::Level::Debug)) {
        found = found || line.ends_with("variants=seed=[full+low+mel], score=[full+low+mel]");
    }
    EXPECT_TRUE(found);
}

TEST(TempogramEstimator, NonFiniteSpectraFinish) {
    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<std::vector<float>> frames(200, std::vector<float>(65, 0.5f));
        for (std::size_t t = 0; t < frames.size(); t += 7) frames[t][3] = bad;
        const auto options = TempogramOptions::from_config(AnalysisConfig::defaults());
        // Whatever the outcome, the estimator returns.
        (void)estimate_bpm_tempogram_band_fusion(frames, kRate, kHop, 40, 240, 1, options);
    }
}

// Seeded drum loops, 30 s: the estimator with the default configuration's options.
class TempogramDrumLoop : public ::testing::TestWithParam<double> {};

TEST_P(TempogramDrumLoop, TempoWithinOneBpm) {
    const double bpm = GetParam();
    const auto options = TempogramOptions::from_config(AnalysisConfig::defaults());
    const auto samples = testing::drum_loop(bpm, 30.0, kRate, 11);
    const auto frames = chroma::compute_stft(samples, 2048, kHop).value();
    const auto got = estimate_bpm_tempogram_with_candidates_band_fusion(frames, kRate, kHop, 40,
                                                                        240, 1, 25, options);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->estimate.bpm, bpm, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Tempi, TempogramDrumLoop, ::testing::Values(100.0, 120.0, 140.0, 160.0));

// The fine and coarse passes made from one spectrogram are the passes made each from its own,
// bit for bit: with and without the band and mel curves, with frames left over past the last
// coarse one, and with the errors of too short an input.
TEST(TempogramPasses, SharedSpectrogramGivesEachPassItsOwnResult) {
    const auto options = TempogramOptions::from_config(AnalysisConfig::defaults());
    struct Case {
        const char* name;
        double seconds;
        std::uint32_t hop;
        std::uint32_t stride;
        const TempogramOptions* options;
    };
    const Case cases[] = {
        {"bands and mel, 256 and 1024", 20.0, 256, 4, &options},
        {"full band only, 256 and 1024", 20.0, 256, 4, nullptr},
        {"odd length, 512 and 1024", 17.3, 512, 2, &options},
        {"stride 1", 6.0, 256, 1, &options},
        {"shorter than a frame", 0.02, 256, 4, &options},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = testing::drum_loop(128.0, c.seconds, kRate, 5);
        const auto both = detail::tempogram_passes_of_samples(samples, 2048, c.hop, c.stride, kRate,
                                                              c.options, 40, 240, 1);
        for (const bool coarse : {false, true}) {
            const std::uint32_t hop = coarse ? c.hop * c.stride : c.hop;
            const auto& shared = coarse ? both.coarse : both.fine;
            const auto alone =
                detail::tempogram_pass_of_samples(samples, 2048, hop, kRate, c.options, 40, 240, 1);
            ASSERT_EQ(shared.has_value(), alone.has_value()) << hop;
            if (!alone) {
                EXPECT_EQ(shared.error(), alone.error());
                continue;
            }
            EXPECT_EQ(shared->estimate.estimate, alone->estimate.estimate) << hop;
            EXPECT_EQ(shared->estimate.candidates, alone->estimate.candidates) << hop;
            EXPECT_EQ(shared->full_curve, alone->full_curve) << hop;
        }
    }
}

}  // namespace
}  // namespace zorvat_dsp::features::period
