/*
 * Checks the spectrum code from the bottom up: the bins each band covers, the window and transform
 * of Analyser, then the band and peak meters and the Ring they read. The meter tests put a known
 * signal into a SharedRing with fill and pass it, with an Analyser, to spectrum_bands or
 * peak_level. The Analyser carries the last levels from call to call, so the order of calls
 * matters within a test, and a case that must not inherit a decaying level makes its own.
 */
#include "lumbra_player/spectrum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace lumbra_player::spectrum {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in BinRange's own
// namespace and outside the unnamed one below.
void PrintTo(const BinRange& r, std::ostream* os) {
    *os << "bins " << r.start << " to " << r.end;
}

namespace {

// The phase is worked out in double and only the result is narrowed, so late samples are as exact
// as early ones.
std::vector<float> sine(double hz, std::uint32_t rate, std::size_t n, float amplitude = 1.0f) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] =
            amplitude *
            static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return out;
}

// The fixed seed gives the same samples on every call, so a failure can be repeated.
std::vector<float> noise(std::size_t n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> out(n);
    for (float& s : out) s = d(rng);
    return out;
}

// Clearing first keeps samples of the previous signal out of the next reading. No lock is taken,
// as these tests use a single thread.
void fill(SharedRing& shared, const std::vector<float>& samples, std::uint32_t rate) {
    shared.ring.clear();
    shared.ring.append(samples, rate);
}

// A range includes its start and excludes its end, so equal ends mean an empty band. Neighbours
// may share bins at the low end: at 44,100 Hz bands 1 and 2 both read bin 2 alone.
TEST(BandBins, FollowTheBandRule) {
    struct Case {
        std::uint32_t rate;
        std::size_t band;
        BinRange bins;
    };
    const Case cases[] = {
        {44100, 0, {1, 2}},
        {44100, 1, {2, 3}},
        {44100, 2, {2, 3}},
        {44100, 3, {3, 4}},
        {44100, 4, {3, 5}},
        {44100, 17, {44, 54}},
        {44100, 31, {616, 743}},
        {48000, 31, {566, 682}},
        // At 11,025 Hz the top bands would start beyond bin 1024: empty, never past it.
        {11025, 31, {1024, 1024}},
        {11025, 27, {1024, 1024}},
        {11025, 26, {966, 1024}},
        // Below 2048 Hz a bin is narrower than 1 Hz and the rule has no value: empty.
        {1000, 0, {0, 0}},
        {1000, 31, {0, 0}},
        {2047, 10, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(band_bins(c.band, c.rate), c.bins) << "rate " << c.rate << " band " << c.band;
    for (std::size_t k = 0; k < band_count; ++k) EXPECT_LE(band_bins(k, 11025).end, 1024u);
}

TEST(Analyser, WindowIsTheSinglePrecisionHannWindow) {
    Analyser analyser;
    for (const std::size_t i : {0u, 1u, 511u, 1024u, 1500u, 2047u}) {
        // The last factor is 1/2048, so sample 1024 gives cos(pi) = -1 and a window value of 0.5 +
        // 0.5 = 1. The arithmetic stays in float because the comparison below allows no rounding
        // difference.
        const float expected =
            0.5f - std::cos(static_cast<float>(i) * 6.2831855f * 0.00048828125f) * 0.5f;
        EXPECT_EQ(analyser.window()[i], expected) << i;  // bit for bit
    }
    EXPECT_EQ(analyser.window()[0], 0.0f);
    EXPECT_FLOAT_EQ(analyser.window()[1024], 1.0f);
}

TEST(Analyser, AWindowedFullScaleSinePeaksAt512) {
    Analyser analyser;
    // 46 whole periods fit the 2048 samples, about 990.53 Hz. A full-scale sine gives 2048 / 2 =
    // 1024 in its bin and the Hann window halves that to 512. Six bins away, at bin 40, next to
    // nothing may be left.
    const auto tone = sine(46 * 44100.0 / 2048, 44100, fft_size);  // centred on bin 46
    const auto bins = analyser.transform(std::span<const float, fft_size>(tone.data(), fft_size));
    EXPECT_NEAR(std::abs(bins[46]), 512.0f, 0.05f);
    EXPECT_LT(std::abs(bins[40]), 1.0f);
}

TEST(SpectrumBands, ASineSetsItsBandAtOnceThenDecays) {
    Analyser analyser;
    SharedRing shared;
    // 990.5 Hz lies almost on bin 46, inside the bins 44 to 53 that band 17 covers at this rate.
    fill(shared, sine(990.5, 44100, ring_capacity), 44100);
    auto bytes = spectrum_bands(analyser, true, shared);
    EXPECT_EQ(bytes[17], 255);
    EXPECT_EQ(bytes[5], 0);  // far from the tone

    // Silence in the ring, too few samples, and no playing all decay the same way.
    fill(shared, std::vector<float>(ring_capacity, 0.0f), 44100);
    // The same analyser still remembers 255 from the call above, so one silent call shows a single
    // step of decay, to 219.
    EXPECT_EQ(spectrum_bands(analyser, true, shared)[17], 219);

    Analyser few_samples;
    fill(shared, sine(990.5, 44100, ring_capacity), 44100);
    spectrum_bands(few_samples, true, shared);
    // 1000 samples cannot fill a transform of 2048, so even a full-scale tone counts as silence
    // here.
    fill(shared, sine(990.5, 44100, 1000), 44100);
    EXPECT_EQ(spectrum_bands(few_samples, true, shared)[17], 219);

    Analyser paused;
    fill(shared, sine(990.5, 44100, ring_capacity), 44100);
    spectrum_bands(paused, true, shared);
    // The ring still holds the tone; only the playing flag makes the band fall.
    EXPECT_EQ(spectrum_bands(paused, false, shared)[17], 219);
}

TEST(SpectrumBands, LowRatesEmptyTheUpperBandsOrReadAsSilence) {
    SharedRing shared;
    {
        Analyser analyser;
        fill(shared, noise(ring_capacity), 11025);
        const auto bytes = spectrum_bands(analyser, true, shared);
        // Shows that the noise does register, so the zeros expected below come from empty bands
        // and not from a silent reading.
        EXPECT_GT(bytes[10], 0);
        for (std::size_t k = 0; k < band_count; ++k) {
            if (band_bins(k, 11025).start >= 1024) {
                EXPECT_EQ(bytes[k], 0) << "band " << k;
            }
        }
        EXPECT_EQ(bytes[31], 0);
    }
    {
        Analyser analyser;
        // Below 2048 Hz the bands have no bins, so loud noise still has to read as all zeros.
        fill(shared, noise(ring_capacity), 1000);
        const auto bytes = spectrum_bands(analyser, true, shared);
        EXPECT_EQ(bytes, (std::array<std::uint8_t, band_count>{}));
    }
}

TEST(PeakLevel, RisesAtOnceAndFallsByAtMostTheStep) {
    Analyser analyser;
    SharedRing shared;
    std::vector<float> square(4096);
    // The sign flips every 50 samples but the magnitude is 1 throughout, so any stretch of the
    // ring peaks at full scale.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 1.0f : -1.0f;
    fill(shared, square, 44100);
    EXPECT_EQ(peak_level(analyser, true, shared), 1.0f);

    fill(shared, std::vector<float>(4096, 0.0f), 44100);
    EXPECT_FLOAT_EQ(peak_level(analyser, true, shared), 0.965f);
    EXPECT_FLOAT_EQ(peak_level(analyser, true, shared), 0.93f);

    // Paused, whatever the ring holds: falls the same way down to 0.
    fill(shared, square, 44100);
    float level = 1;
    // From 0.93 in steps of 0.035 the level needs 27 calls to reach the floor; 40 leave a margin
    // and show that it stops at exactly 0.
    for (int i = 0; i < 40; ++i) level = peak_level(analyser, false, shared);
    EXPECT_EQ(level, 0.0f);

    // A -24 dBFS peak after silence reads half way, and NaN samples are passed over.
    std::vector<float> quiet(4096, 0.0f);
    // About 0.063 in amplitude, 96 samples from the end and so within the newest 1102 that are
    // read. The NaN comes right after it, where a careless comparison could lose the maximum
    // already found.
    quiet[4000] = std::pow(10.0f, -24.0f / 20.0f);
    quiet[4001] = std::numeric_limits<float>::quiet_NaN();
    fill(shared, quiet, 44100);
    EXPECT_NEAR(peak_level(analyser, true, shared), 0.5f, 1e-6f);
}

TEST(PeakLevel, ReadsOnlyTheNewest25Milliseconds) {
    struct Case {
        std::uint32_t rate;
        std::size_t from_newest;  // position of a full-scale sample, 1 = the newest
        float level;
    };
    // Each pair puts the sample on the last position that is read and then one further back. 44100
    // / 40 is cut to 1102, and 8000 / 40 = 200 is raised to 256.
    const Case cases[] = {
        {44100, 1102, 1.0f}, {44100, 1103, 0.0f},  // rate / 40 samples
        {48000, 1200, 1.0f}, {48000, 1201, 0.0f},
        {8000, 256, 1.0f},   {8000, 257, 0.0f},  // never fewer than 256
    };
    for (const Case& c : cases) {
        Analyser analyser;
        SharedRing shared;
        std::vector<float> samples(4096, 0.0f);
        // A negative sample shows that the magnitude counts, not the signed value.
        samples[samples.size() - c.from_newest] = -1.0f;
        fill(shared, samples, c.rate);
        EXPECT_EQ(peak_level(analyser, true, shared), c.level)
            << "rate " << c.rate << " at " << c.from_newest;
    }
}

TEST(Ring, KeepsTheNewest4096AcrossTheWrap) {
    Ring ring;
    std::vector<float> counting(5000);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<float>(i);
    // Nine blocks of 512 and a last one of 392. The ring is full after the eighth, so the rest
    // overwrites the oldest 904 samples.
    for (std::size_t at = 0; at < counting.size(); at += 512)
        ring.append(std::span(counting).subspan(at, std::min<std::size_t>(512, 5000 - at)), 44100);
    ASSERT_EQ(ring.size(), ring_capacity);
    // The contents come in two parts, the older first; joined in that order they run in time order
    // across the wrap.
    const auto [older, newer] = ring.newest(ring_capacity);
    std::vector<float> seen(older.begin(), older.end());
    seen.insert(seen.end(), newer.begin(), newer.end());
    EXPECT_EQ(seen, std::vector<float>(counting.end() - 4096, counting.end()));

    ring.clear();
    EXPECT_EQ(ring.size(), 0u);
    // Clearing drops the samples but keeps the rate of the last append.
    EXPECT_EQ(ring.rate(), 44100u);
}

}  // namespace
}  // namespace lumbra_player::spectrum
