#include <gtest/gtest.h>

#include <cmath>

#include "zorvat_dsp/features/chroma/log_frequency.hpp"
#include "zorvat_dsp/features/chroma/tuning.hpp"

namespace zorvat_dsp::features::chroma {
namespace {

double semitone_hz(double position) {
    return 440.0 * std::pow(2.0, (position - 57.0) / 12.0);
}

TEST(LogFrequency, SeventyBinsFrom100To5000HzAndTheErrorTexts) {
    const Spectrogram s(2, std::vector<float>(4097, 1.0f));
    const auto out = convert_linear_to_log_frequency_spectrogram(s, 44100, 8192, 100.0f, 5000.0f);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ(out->front().size(), 70u);

    EXPECT_EQ(convert_linear_to_log_frequency_spectrogram(s, 44100, 8192, 5000.0f, 100.0f)
                  .error()
                  .message(),
              "Invalid semitone range: fmin >= fmax");
    EXPECT_EQ(convert_linear_to_log_frequency_spectrogram(s, 0, 8192, 100.0f, 5000.0f).error(),
              AnalysisError::invalid_input("Sample rate and FFT size must be > 0"));
    // Only the consistency check: frames without bins are fine.
    EXPECT_EQ(
        *convert_linear_to_log_frequency_spectrogram(Spectrogram{{}}, 44100, 8192, 100.0f, 5000.0f),
        Spectrogram{std::vector<float>(70, 0.0f)});
}

TEST(LogFrequency, A440GoesToItsSemitoneBinAndIntoChromaClass9) {
    // 1 Hz bins: 440 Hz is position 57, bin 57 - 31 = 26.
    std::vector<float> frame(4097, 0.0f);
    frame[440] = 2.0f;
    const auto out =
        convert_linear_to_log_frequency_spectrogram({frame}, 8192, 8192, 100.0f, 4000.0f);
    ASSERT_TRUE(out.has_value());
    EXPECT_NEAR((*out)[0][26], 2.0f, 1e-4f);
    const auto chroma = extract_chroma_from_log_frequency_spectrogram(*out, 31);
    ASSERT_EQ(chroma.size(), 1u);
    EXPECT_NEAR(chroma[0][9], 1.0f, 1e-4f);
    EXPECT_TRUE(extract_chroma_from_log_frequency_spectrogram({}, 31).empty());
}

// A spectrum of 1 Hz bins with strong bins at the given semitone positions plus an offset.
Spectrogram peaks_at(std::initializer_list<double> positions, double offset) {
    std::vector<float> frame(8193, 0.0f);
    for (const double p : positions) {
        frame[static_cast<std::size_t>(std::lround(semitone_hz(p + offset)))] = 1.0f;
    }
    return Spectrogram(3, frame);
}

TEST(TuningEstimate, OnTheGridSharpAndFlat) {
    // sr = N = 16384: bins are 1 Hz wide, so peaks sit within 1 Hz of their frequency; at high
    // frequencies that is well under a cent.
    const auto on_grid = estimate_tuning_offset_semitones_from_spectrogram(
        peaks_at({80, 83, 85, 90}, 0.0), 16384, 16384, 1, 80.0f, 8000.0f, 0.35f);
    ASSERT_TRUE(on_grid.has_value());
    EXPECT_NEAR(*on_grid, 0.0f, 0.01f);
    const auto sharp = estimate_tuning_offset_semitones_from_spectrogram(
        peaks_at({80, 83, 85, 90}, 0.2), 16384, 16384, 1, 80.0f, 8000.0f, 0.35f);
    EXPECT_NEAR(*sharp, 0.2f, 0.01f);
    // Equal weight at every deviation: the resultant vanishes.
    const Spectrogram flat(2, std::vector<float>(8193, 1.0f));
    EXPECT_EQ(*estimate_tuning_offset_semitones_from_spectrogram(flat, 16384, 16384, 1, 80.0f,
                                                                 8000.0f, 0.35f),
              0.0f);
}

TEST(TuningEstimate, EmptyZeroRateAndFrameErrors) {
    EXPECT_EQ(
        *estimate_tuning_offset_semitones_from_spectrogram({}, 44100, 8192, 20, 80, 2000, 0.35f),
        0.0f);
    const Spectrogram s = peaks_at({60}, 0.2);
    EXPECT_EQ(*estimate_tuning_offset_semitones_from_spectrogram(s, 0, 8192, 20, 80, 2000, 0.35f),
              0.0f);
    EXPECT_EQ(estimate_tuning_offset_semitones_from_spectrogram(Spectrogram{{}, {}}, 44100, 8192,
                                                                20, 80, 2000, 0.35f)
                  .error()
                  .message(),
              "Empty spectrogram frames");
}

}  // namespace
}  // namespace zorvat_dsp::features::chroma
