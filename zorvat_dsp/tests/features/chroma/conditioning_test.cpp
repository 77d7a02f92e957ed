#include "zorvat_dsp/features/chroma/conditioning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zorvat_dsp::features::chroma {
namespace {

// Frames of one bin each holding the given values.
Spectrogram column(std::initializer_list<float> values) {
    Spectrogram out;
    for (const float v : values) out.push_back({v});
    return out;
}

std::vector<float> first_bins(const Spectrogram& s) {
    std::vector<float> out;
    for (const auto& frame : s) out.push_back(frame.front());
    return out;
}

TEST(SmoothSpectrogramTime, MovingMeanClippedAtTheEnds) {
    const auto out = smooth_spectrogram_time(column({3, 0, 0, 6, 0}), 1);
    ASSERT_TRUE(out.has_value());
    // Frame 0 averages frames 0..1, frame 4 frames 3..4, the others three frames.
    const std::vector<float> expected{1.5f, 1.0f, 2.0f, 2.0f, 3.0f};
    const auto got = first_bins(*out);
    for (std::size_t j = 0; j < expected.size(); ++j) EXPECT_FLOAT_EQ(got[j], expected[j]) << j;
    // A radius beyond the track averages everything.
    for (const float v : first_bins(*smooth_spectrogram_time(column({3, 0, 0, 6, 0}), 100))) {
        EXPECT_FLOAT_EQ(v, 1.8f);
    }
}

TEST(SmoothSpectrogramTime, RadiusZeroCopiesWithoutChecksOtherwiseFramesAreChecked) {
    const Spectrogram ragged{{1.0f, 2.0f}, {3.0f}};
    EXPECT_EQ(*smooth_spectrogram_time(ragged, 0), ragged);
    EXPECT_EQ(smooth_spectrogram_time(ragged, 1).error().message(),
              "Inconsistent spectrogram frame lengths: frame 0 has 2 bins, frame 1 has 1 bins");
    EXPECT_EQ(smooth_spectrogram_time(Spectrogram{{}}, 2).error().message(),
              "Empty spectrogram frames");
    EXPECT_TRUE(smooth_spectrogram_time({}, 2)->empty());
}

TEST(HarmonicTimeMask, KeepsSustainedEnergyAndSuppressesAnIsolatedHit) {
    // A steady bin and a bin with one hit in frame 4 of 9.
    Spectrogram s(9, std::vector<float>{1.0f, 0.0f});
    s[4][1] = 9.0f;
    const auto out = harmonic_spectrogram_time_mask(s, 2, 2.0f);
    ASSERT_TRUE(out.has_value());
    for (std::size_t j = 0; j < 9; ++j) EXPECT_NEAR((*out)[j][0], 1.0f, 1e-6f) << j;
    // H = 9/5 = 1.8, P = 7.2: the hit keeps 9 · 1.8² / (1.8² + 7.2²) = 0.529.
    EXPECT_NEAR((*out)[4][1], 9.0f * 3.24f / (3.24f + 51.84f), 1e-4f);
}

// At power 2 the cells are masked two at a time: each equals the formula in double on its own,
// including odd rows, negative and signed-zero cells, NaN and infinite ones.
TEST(HarmonicTimeMask, PowerTwoCellsEqualTheFormula) {
    const float odd[] = {0.0f, -0.0f, -3.0f, NAN, INFINITY, 1e-30f, 3e30f, 0.75f, 12.5f};
    for (const std::size_t bins : {1u, 2u, 5u, 9u}) {
        SCOPED_TRACE(bins);
        Spectrogram s(1, std::vector<float>(bins));
        for (std::size_t b = 0; b < bins; ++b) s[0][b] = odd[(b * 4 + bins) % std::size(odd)];
        const auto out = harmonic_spectrogram_time_mask(s, 0, 2.0f);
        ASSERT_TRUE(out.has_value());
        for (std::size_t b = 0; b < bins; ++b) {
            const double v = std::max(static_cast<double>(s[0][b]), 0.0);
            const auto want = static_cast<float>(v * (v * v) / (v * v + 0.0 * 0.0 + 1e-12));
            const float got = (*out)[0][b];
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << s[0][b];
            } else {
                EXPECT_EQ(std::signbit(got), std::signbit(want)) << s[0][b];
                EXPECT_EQ(got, want) << s[0][b];
            }
        }
    }
}

TEST(HarmonicTimeMask, LargePowersStayFinite) {
    // 2000^16 overflows single precision; the mask must not turn into inf / inf.
    Spectrogram s(5, std::vector<float>{2000.0f, 1500.0f});
    s[2][1] = 4000.0f;
    const auto out = harmonic_spectrogram_time_mask(s, 2, 16.0f);
    ASSERT_TRUE(out.has_value());
    for (const auto& frame : *out) {
        for (const float v : frame) EXPECT_TRUE(std::isfinite(v));
    }
    EXPECT_NEAR((*out)[0][0], 2000.0f, 1e-2f);
}

TEST(HpssMedianMask, KeepsTheBandAndZeroesEverythingElse) {
    // sr 44100, N 8192: bins 18 ... 928 form the 100 to 5000 Hz band.
    const Spectrogram s(6, std::vector<float>(4097, 1.0f));
    const auto out =
        harmonic_spectrogram_hpss_median_mask(s, 44100, 8192, 4, 8, 8, 100.0f, 5000.0f, 2.0f);
    ASSERT_TRUE(out.has_value());
    for (const auto& frame : *out) {
        EXPECT_EQ(frame[17], 0.0f);
        EXPECT_FLOAT_EQ(frame[18], 0.5f);  // equal medians: mask 1/2
        EXPECT_FLOAT_EQ(frame[928], 0.5f);
        EXPECT_EQ(frame[929], 0.0f);
        EXPECT_EQ(frame[4096], 0.0f);
    }
}

TEST(HpssMedianMask, SeparatesASustainedToneFromAClickAndSanitises) {
    // Bin 50 holds a tone in every frame; frame 8 holds a broadband click. NaN and -inf count 0.
    Spectrogram s(16, std::vector<float>(200, 0.0f));
    for (auto& frame : s) frame[50] = 1.0f;
    for (auto& v : s[8]) v = 1.0f;
    s[3][60] = std::nanf("");
    s[5][70] = -INFINITY;
    const auto out =
        harmonic_spectrogram_hpss_median_mask(s, 8000, 256, 1, 3, 3, 100.0f, 3000.0f, 2.0f);
    ASSERT_TRUE(out.has_value());
    EXPECT_GT((*out)[0][50], 0.99f);  // the tone stays
    EXPECT_LT((*out)[8][80], 0.01f);  // the click goes
    EXPECT_EQ((*out)[3][60], 0.0f);
    EXPECT_EQ((*out)[5][70], 0.0f);
}

TEST(HpssMedianMask, ZeroRateOrEmptyBandReturnsTheInput) {
    const Spectrogram s(3, std::vector<float>(64, 2.0f));
    EXPECT_EQ(*harmonic_spectrogram_hpss_median_mask(s, 0, 128, 4, 8, 8, 100, 5000, 2), s);
    EXPECT_EQ(*harmonic_spectrogram_hpss_median_mask(s, 8000, 0, 4, 8, 8, 100, 5000, 2), s);
    // 5000 Hz and more lies above Nyquist at 8000 Hz: lo = 5000, hi = 4000, no bins.
    EXPECT_EQ(*harmonic_spectrogram_hpss_median_mask(s, 8000, 126, 4, 8, 8, 5000, 6000, 2), s);
}

}  // namespace
}  // namespace zorvat_dsp::features::chroma

namespace zorvat_dsp::features::chroma {
namespace {

// Masking in place keeps the originals the moving sums still need: the same cells as the copying
// mask, for radii from none to beyond the track, and ragged frames leave the input alone.
TEST(HarmonicTimeMask, InPlaceEqualsTheCopy) {
    Spectrogram s(23, std::vector<float>(7));
    for (std::size_t t = 0; t < s.size(); ++t) {
        for (std::size_t b = 0; b < 7; ++b) {
            s[t][b] = static_cast<float>((t * 7 + b * 3) % 11) * (t % 4 == 0 ? 3.0f : 0.5f);
        }
    }
    for (const std::size_t radius : {0u, 1u, 3u, 12u, 40u}) {
        for (const float power : {2.0f, 3.0f}) {
            SCOPED_TRACE(::testing::Message() << "radius " << radius << ", power " << power);
            Spectrogram in_place = s;
            ASSERT_TRUE(apply_harmonic_time_mask(in_place, radius, power).has_value());
            EXPECT_EQ(in_place, *harmonic_spectrogram_time_mask(s, radius, power));
        }
    }
    Spectrogram ragged = s;
    ragged[5].pop_back();
    const Spectrogram before = ragged;
    EXPECT_FALSE(apply_harmonic_time_mask(ragged, 2, 2.0f).has_value());
    EXPECT_EQ(ragged, before);
}

// The mask of frames that come one at a time equals the whole spectrogram's, bit for bit: with
// fewer frames than the window and more, at the usual power and another, and with values whose
// double sums round (a moving sum that were not the same order of operations would show).
TEST(HarmonicTimeMask, StreamedEqualsTheWholeSpectrogram) {
    const auto spectrogram = [](std::size_t frames, std::size_t bins) {
        Spectrogram s(frames, std::vector<float>(bins));
        for (std::size_t t = 0; t < frames; ++t) {
            for (std::size_t b = 0; b < bins; ++b) {
                const auto k = static_cast<float>((t * 31 + b * 17) % 101);
                s[t][b] = (t % 5 == 0 ? 3.0e4f : 0.37f) * k + 1.0e-3f * static_cast<float>(b);
            }
        }
        return s;
    };
    for (const std::size_t frames : {1u, 2u, 3u, 9u, 40u}) {
        for (const std::size_t radius : {1u, 2u, 12u}) {
            for (const float power : {2.0f, 3.0f}) {
                SCOPED_TRACE(::testing::Message()
                             << frames << " frames, radius " << radius << ", power " << power);
                const Spectrogram s = spectrogram(frames, 13);
                Spectrogram whole = s;
                ASSERT_TRUE(apply_harmonic_time_mask(whole, radius, power).has_value());
                Spectrogram streamed;
                StreamedHarmonicMask mask(frames, radius, power, [&](std::span<const float> row) {
                    streamed.emplace_back(row.begin(), row.end());
                });
                for (const auto& frame : s) mask.push(frame);
                EXPECT_EQ(streamed, whole);
            }
        }
    }
}

}  // namespace
}  // namespace zorvat_dsp::features::chroma
