#include "features/period/novelty_pass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "zorvat_dsp/features/period/novelty.hpp"

namespace zorvat_dsp::features::period::detail {
namespace {

using Spectrogram = std::vector<std::vector<float>>;

// Magnitudes with exact zeros, ties and a few spikes, so maxima and rectification are exercised.
Spectrogram frames_of(std::size_t frames, std::size_t bins, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 3.0f);
    Spectrogram out(frames, std::vector<float>(bins));
    for (auto& frame : out) {
        for (float& v : frame) {
            const float x = value(random);
            v = x < 0.4f ? 0.0f : x > 2.9f ? 50.0f * x : x < 0.6f ? 1.0f : x;
        }
    }
    return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    // Empty vectors may hold no storage at all, which memcmp must not be handed.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Within the rounding the vectorised logarithm adds (curves are normalised to at most 1).
bool close(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(std::fabs(a[i] - b[i]) <= 1e-5f)) return false;
    }
    return true;
}

// The fused pass gives each curve bit for bit as its own function does, across radii on both
// sides of the window-maximum switch, bands touching the spectrum's edges and each other, bands
// narrower than a window, and the mel bank, with frames summed side by side or one at a time;
// the vectorised logarithm stays within rounding.
TEST(NoveltyPass, EqualsTheSeparateCurvesBitForBit) {
    struct Case {
        const char* name;
        std::size_t frames, bins, radius, mel_radius;
        std::vector<BinRange> bands;
    };
    const Case cases[] = {
        {"typical", 40, 1025, 4, 2, {{1, 5}, {5, 46}, {46, 372}}},
        {"radius 1", 12, 65, 1, 1, {{0, 2}, {2, 30}, {30, 65}}},
        {"radius 0 acts as 1", 12, 65, 0, 0, {{3, 9}}},
        {"wide radius, queue", 15, 300, 20, 12, {{0, 30}, {30, 31 + 1}, {100, 300}}},
        {"band narrower than window", 10, 50, 8, 3, {{10, 13}, {13, 20}}},
        {"two frames", 2, 129, 4, 2, {{1, 10}}},
        {"overlapping and unordered bands", 12, 129, 4, 2, {{10, 60}, {40, 100}, {5, 20}}},
        {"rows just long enough for doubled runs", 8, 18, 8, 7, {{2, 17}}},
        {"rows one short of that", 8, 17, 8, 8, {{2, 16}}},
        {"blocks of eight and a partial one", 27, 517, 4, 2, {{0, 3}, {3, 100}, {100, 517}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Spectrogram s = frames_of(c.frames, c.bins, static_cast<std::uint32_t>(c.bins));
        const MelBank bank = mel_bank(c.bins, 44100, 40, 30.0f, 8000.0f);
        NoveltyPass pass({.bins = c.bins,
                          .superflux_radius = c.radius,
                          .bands = c.bands,
                          .mel = &bank,
                          .mel_radius = c.mel_radius,
                          .fast_log = false});
        NoveltyPass fast({.bins = c.bins,
                          .superflux_radius = c.radius,
                          .bands = c.bands,
                          .mel = &bank,
                          .mel_radius = c.mel_radius,
                          .fast_log = true});
        NoveltyPass one_by_one({.bins = c.bins,
                                .superflux_radius = c.radius,
                                .bands = c.bands,
                                .mel = &bank,
                                .mel_radius = c.mel_radius,
                                .fast_log = true,
                                .side_by_side = false});
        for (const auto& frame : s) {
            pass.push(frame);
            fast.push(frame);
            one_by_one.push(frame);
        }
        const NoveltyCurves got = pass.finish();
        const NoveltyCurves quick = fast.finish();
        const NoveltyCurves single = one_by_one.finish();
        // Frames side by side or one at a time: the same bits.
        const auto same_set = [](const CurveSet& a, const CurveSet& b) {
            return same_bits(a.superflux, b.superflux) && same_bits(a.energy, b.energy) &&
                   same_bits(a.hfc, b.hfc);
        };
        EXPECT_TRUE(same_set(quick.full, single.full));
        ASSERT_EQ(single.bands.size(), c.bands.size());
        for (std::size_t b = 0; b < c.bands.size(); ++b) {
            EXPECT_TRUE(same_set(quick.bands[b], single.bands[b]));
        }
        EXPECT_TRUE(same_bits(quick.mel, single.mel));
        EXPECT_TRUE(close(quick.full.superflux, got.full.superflux));
        EXPECT_TRUE(same_bits(quick.full.energy, got.full.energy));
        EXPECT_TRUE(close(quick.mel, got.mel));
        for (std::size_t b = 0; b < c.bands.size(); ++b) {
            EXPECT_TRUE(close(quick.bands[b].superflux, got.bands[b].superflux));
        }

        EXPECT_TRUE(same_bits(got.full.superflux, *superflux_novelty(s, c.radius)));
        EXPECT_TRUE(same_bits(got.full.energy, *energy_flux_novelty(s)));
        EXPECT_TRUE(same_bits(got.full.hfc, *hfc_novelty(s, 44100)));
        ASSERT_EQ(got.bands.size(), c.bands.size());
        for (std::size_t b = 0; b < c.bands.size(); ++b) {
            SCOPED_TRACE(b);
            const auto [lo, hi] = c.bands[b];
            EXPECT_TRUE(
                same_bits(got.bands[b].superflux, *superflux_novelty_band(s, c.radius, lo, hi)));
            EXPECT_TRUE(same_bits(got.bands[b].energy, *energy_flux_novelty_band(s, lo, hi)));
            EXPECT_TRUE(same_bits(got.bands[b].hfc, *hfc_novelty_band(s, lo, hi)));
        }
        EXPECT_TRUE(
            same_bits(got.mel, *mel_superflux_novelty(s, 44100, 40, c.mel_radius, 30.0f, 8000.0f)));
    }
}

// Eight at a time or four, every length and offset gives the same bits, so the processor the
// analysis runs on does not change its results.
TEST(NoveltyPass, WideLogarithmEqualsTheNarrowOne) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2: only the narrow path runs";
    std::mt19937 random(11);
    std::uniform_real_distribution<float> exponent(-30.0f, 30.0f);
    std::vector<float> in(4099);
    for (float& v : in) v = std::exp2(exponent(random)) * (random() % 7 == 0 ? -1.0f : 1.0f);
    in[5] = 0.0f;
    in[9] = -0.0f;
    in[13] = std::nextafter(0.0f, 1.0f);
    in[17] = 0x1p-24f;
    for (const std::size_t offset : {0u, 1u, 3u}) {
        for (const std::size_t n : {0u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 4096u}) {
            SCOPED_TRACE(::testing::Message() << offset << " + " << n);
            const std::span<const float> row(in.data() + offset, n);
            std::vector<float> wide(n);
            std::vector<float> narrow(n);
            log1p_row(row, wide, true);
            log1p_row(row, narrow, false);
            EXPECT_TRUE(same_bits(wide, narrow));
        }
    }
}

TEST(NoveltyPass, FewerThanTwoFramesGiveNoCurves) {
    const MelBank bank = mel_bank(33, 8000, 4, 0.0f, 0.0f);
    NoveltyPass pass({.bins = 33, .superflux_radius = 4, .bands = {{1, 9}}, .mel = &bank});
    pass.push(frames_of(1, 33, 3)[0]);
    const NoveltyCurves got = pass.finish();
    EXPECT_TRUE(got.full.superflux.empty());
    EXPECT_TRUE(got.full.energy.empty());
    ASSERT_EQ(got.bands.size(), 1u);
    EXPECT_TRUE(got.bands[0].hfc.empty());
    EXPECT_TRUE(got.mel.empty());
}

}  // namespace
}  // namespace zorvat_dsp::features::period::detail
