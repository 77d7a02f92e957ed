#include "lumbra_engine/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "resample_filter.hpp"

namespace lumbra_engine {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(n);
    for (float& x : out) x = dist(rng);
    return out;
}

std::vector<float> sine(double hz, std::uint32_t rate, std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
    }
    return out;
}

bool same_bits(const std::vector<float>& a, const float* b) {
    return std::memcmp(a.data(), b, a.size() * sizeof(float)) == 0;
}

TEST(ResampleFilter, DerivesTheParametersOfEachRate) {
    struct Case {
        std::uint32_t rate;
        std::uint64_t up, down, phases;
        std::int64_t half;
        std::size_t taps;
    };
    const Case cases[] = {
        {44100, 160, 441, 160, 46, 92}, {48000, 1, 3, 1, 50, 100},
        {22050, 320, 441, 320, 23, 46}, {44101, 16000, 44101, 4096, 46, 92},
        {8000, 2, 1, 2, 9, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const ResampleFilter f = resample_filter(c.rate);
        EXPECT_EQ(f.up, c.up);
        EXPECT_EQ(f.down, c.down);
        EXPECT_EQ(f.phases, c.phases);
        EXPECT_EQ(f.half, c.half);
        EXPECT_EQ(f.taps, c.taps);
        ASSERT_EQ(f.table.size(), c.phases * c.taps);
        for (std::uint64_t p = 0; p < f.phases; ++p) {
            double sum = 0.0;
            for (std::size_t u = 0; u < f.taps; ++u) sum += f.table[p * f.taps + u];
            EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
        }
    }
}

TEST(Resample, ConstantStaysAtOneAwayFromTheEnds) {
    for (std::uint32_t rate : {44100u, 48000u, 22050u, 44101u, 8000u}) {
        SCOPED_TRACE(rate);
        const std::vector<float> ones(rate, 1.0f);  // one second
        const std::vector<float> out = resample_to_16k(ones, rate, 0, 16000);
        for (std::size_t i = 100; i < 15900; ++i) ASSERT_NEAR(out[i], 1.0f, 2e-6f) << i;
        if (rate > 16000) {
            EXPECT_LT(out[0], 0.9f);  // the filter reaches back into zeros
        }
    }
}

TEST(Resample, AnyWindowIsTheSameSliceOfOneWholeRun) {
    for (std::uint32_t rate : {44100u, 48000u, 22050u, 44101u}) {
        SCOPED_TRACE(rate);
        const std::vector<float> x = noise(rate * 3 + 17, rate);
        const std::uint64_t whole_count = 48000 + 100;  // runs past the end into zeros
        const std::vector<float> whole = resample_to_16k(x, rate, 0, whole_count);
        const std::pair<std::uint64_t, std::size_t> windows[] = {
            {0, 1}, {0, 500}, {1, 999}, {12345, 4096}, {15999, 2}, {47000, 1100}, {48050, 50}};
        for (auto [start, count] : windows) {
            const std::vector<float> part = resample_to_16k(x, rate, start, count);
            ASSERT_EQ(part.size(), count);
            EXPECT_TRUE(same_bits(part, whole.data() + start)) << start << "+" << count;
        }
    }
}

TEST(Resample, SixteenKilohertzIsACopyPaddedWithZeros) {
    const std::vector<float> x = {0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_EQ(resample_to_16k(x, 16000, 1, 2), (std::vector<float>{0.2f, 0.3f}));
    EXPECT_EQ(resample_to_16k(x, 16000, 2, 5), (std::vector<float>{0.3f, 0.4f, 0, 0, 0}));
    EXPECT_EQ(resample_to_16k(x, 16000, 9, 3), (std::vector<float>{0, 0, 0}));
}

TEST(Resample, WindowBeyondTheEndIsZeros) {
    const std::vector<float> x = noise(4410, 3);
    for (std::uint32_t rate : {44100u, 48000u}) {
        EXPECT_EQ(resample_to_16k(x, rate, 100000, 7), std::vector<float>(7, 0.0f));
    }
    EXPECT_EQ(resample_to_16k({}, 44100, 0, 3), std::vector<float>(3, 0.0f));
    EXPECT_EQ(resample_to_16k(x, 0, 0, 3), std::vector<float>(3, 0.0f));
}

TEST(Resample, At48kEachOutputIsTheFilterCentredOnEveryThirdInput) {
    const std::vector<float> x = noise(9000, 5);
    const ResampleFilter f = resample_filter(48000);
    const std::vector<float> out = resample_to_16k(x, 48000, 0, 3000);
    for (std::size_t i : {0u, 1u, 17u, 100u, 2000u, 2999u}) {
        float y = 0.0f;
        for (std::int64_t u = 0; u < 100; ++u) {
            const std::int64_t j = 3 * static_cast<std::int64_t>(i) - 49 + u;
            y += (j >= 0 && j < 9000 ? x[j] : 0.0f) * f.table[u];
        }
        EXPECT_EQ(out[i], y) << i;
    }
}

// Every output, at the ends and inside, is its filter row's taps summed one after another.
TEST(Resample, EachOutputIsItsTapsSummedInOrder) {
    for (const std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const ResampleFilter f = resample_filter(rate);
        const std::vector<float> x = noise(rate / 2, rate);
        const auto n = static_cast<std::int64_t>(x.size());
        const std::size_t count = 8000 + 37;  // past the end, not a multiple of four
        for (const std::uint64_t start : {0ull, 3ull, 1001ull}) {
            const std::vector<float> out = resample_to_16k(x, rate, start, count);
            std::vector<float> want(count);
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint64_t pos = (start + k) * f.down;
                const std::uint64_t p = (pos % f.up) * f.phases / f.up;
                const std::int64_t first = static_cast<std::int64_t>(pos / f.up) - f.half + 1;
                float y = 0.0f;
                for (std::size_t u = 0; u < f.taps; ++u) {
                    const std::int64_t j = first + static_cast<std::int64_t>(u);
                    y += (j >= 0 && j < n ? x[static_cast<std::size_t>(j)] : 0.0f) *
                         f.table[p * f.taps + u];
                }
                want[k] = y;
            }
            EXPECT_TRUE(same_bits(want, out.data())) << start;
        }
    }
}

// Gain of a sine through the resampler, in dB, measured on the steady middle of the output.
double gain_db(double hz, std::uint32_t rate) {
    const std::vector<float> x = sine(hz, rate, rate);
    const std::vector<float> y = resample_to_16k(x, rate, 0, 16000);
    double sum = 0.0;
    for (std::size_t i = 2000; i < 14000; ++i) sum += double{y[i]} * y[i];
    const double rms = std::sqrt(sum / 12000);
    return 20.0 * std::log10(rms / std::sqrt(0.5));
}

TEST(Resample, PassesTheBandBelow7kHzAndStopsAbove9kHz) {
    for (std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        for (double hz : {100.0, 1000.0, 5000.0}) EXPECT_NEAR(gain_db(hz, rate), 0.0, 0.05) << hz;
        EXPECT_NEAR(gain_db(7000.0, rate), -0.4, 0.3);
        EXPECT_NEAR(gain_db(7760.0, rate), -6.0, 0.5);
        // Above the output's Nyquist frequency a tone would fold back: it must be gone.
        for (double hz : {9000.0, 10000.0, 15000.0}) EXPECT_LT(gain_db(hz, rate), -60.0) << hz;
    }
}

}  // namespace
}  // namespace lumbra_engine
