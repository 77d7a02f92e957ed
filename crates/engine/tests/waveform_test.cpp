#include "lumbra_engine/waveform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "fixture.hpp"
#include "lumbra_engine/decode.hpp"
#include "wav_file.hpp"
#include "waveform_buckets.hpp"

namespace lumbra_engine {
namespace {

using testing::TempDir;
using testing::write_float_wav;
using Bytes = std::vector<std::uint8_t>;

TEST(Bucketing, ChunksAndCounts) {
    struct Case {
        std::size_t n, buckets, chunk, count;
    };
    const Case cases[] = {
        {0, 800, 0, 800},          // no samples: `buckets` zero bytes
        {1, 800, 1, 1},            //
        {1000, 800, 2, 500},       // fewer bytes than buckets
        {638'401, 800, 799, 799},  // the largest n with fewer than 800
        {638'402, 800, 799, 800},  //
        {640'000, 800, 800, 800},  //
        {5, 0, 5, 1},              // no buckets read as one
        {13'230'000, 45'000, 294, 45'000},
        {13'230'100, 45'000, 295, 44'848},
    };
    for (const Case& c : cases) {
        const Bucketing b = bucketing(c.n, c.buckets);
        EXPECT_EQ(b.chunk, c.chunk) << c.n << " into " << c.buckets;
        EXPECT_EQ(b.count, c.count) << c.n << " into " << c.buckets;
    }
}

TEST(Bucketing, DetailBucketsPerSecond) {
    struct Case {
        std::uint64_t n;
        std::uint32_t rate, per_second;
        std::size_t buckets;
    };
    const Case cases[] = {
        {13'230'000, 44100, 150, 45'000},  // 300 s: exactly 150 a second
        {13'230'100, 44100, 150, 45'000},  // a little more: the chunk grows to 295
        {88'200, 44100, 150, 300},         // 2 s
        {587, 44100, 150, 1},              // under 2 buckets' worth: one bucket
        {88'200, 44100, 0, 1},             // per_second 0: one bucket
        {88'200, 0, 150, 1},               // no rate
        {1ull << 40, 44100, std::numeric_limits<std::uint32_t>::max(), 107'083'140'176'193'505},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail_buckets(c.n, c.rate, c.per_second), c.buckets) << c.n;
    }
}

TEST(Waveform, ByteValuesOfOneBucket) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> bucket;
        std::uint8_t peak, envelope;
    };
    const Case cases[] = {
        {"one sample of 1.5", {1.5f}, 255, 255},
        {"all -0.5", {-0.5f, -0.5f, -0.5f, -0.5f}, 128, 212},
        {"all zero", {0.0f, 0.0f, 0.0f}, 0, 0},
        {"full scale", {1.0f, -1.0f}, 255, 255},
        {"rms 0.1", {0.1f, -0.1f}, 26, 113},
        {"-36 dBFS and below", {0.01f, -0.01f}, 3, 0},
        {"a NaN sample", {nan, 0.5f}, 128, 0},
        {"an infinite sample", {inf, 0.0f}, 255, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(waveform_peaks(c.bucket, 1), Bytes{c.peak}) << c.name;
        EXPECT_EQ(envelope(c.bucket, 1), Bytes{c.envelope}) << c.name;
    }
}

TEST(Waveform, BucketsFollowTheRule) {
    std::vector<float> samples(1000, 0.0f);
    samples[1] = 0.5f;    // bucket 0
    samples[998] = 1.0f;  // bucket 499
    const Bytes peaks = waveform_peaks(samples, 800);
    ASSERT_EQ(peaks.size(), 500u);
    EXPECT_EQ(peaks[0], 128);
    EXPECT_EQ(peaks[1], 0);
    EXPECT_EQ(peaks[499], 255);
    EXPECT_EQ(envelope(samples, 800).size(), 500u);

    // A shorter last bucket is measured over its own samples only.
    const std::vector<float> odd = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(envelope(odd, 2), (Bytes{212, 212}));

    EXPECT_EQ(waveform_peaks({}, 800), Bytes(800, 0));
    EXPECT_EQ(envelope({}, 800), Bytes(800, 0));
}

// Whole buckets go four to a vector, the rest one at a time, and peaks four lanes at a time: the
// bytes are those of each bucket measured alone one sample after another, for bucket lengths that
// are and are not multiples of four, fewer than four whole buckets, a short last one, and NaN and
// large samples in either part.
TEST(Waveform, BucketsMeasuredTogetherEqualEachAlone) {
    const struct {
        std::size_t samples, buckets;
    } cases[] = {{1000, 800}, {1003, 7}, {4099, 4}, {4096, 4}, {30, 3}, {5, 2}, {123457, 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.samples << " samples, " << c.buckets << " buckets");
        std::vector<float> samples(c.samples);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Levels that change every few samples, so that sums round differently by order.
            samples[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i))) *
                         (i % 7 == 0 ? 0.9f : 0.013f) * static_cast<float>(1 + i % 3);
        }
        samples[c.samples / 3] = std::numeric_limits<float>::quiet_NaN();
        samples[c.samples - 1] = -3.0f;
        const Bucketing b = bucketing(samples.size(), c.buckets);
        Bytes peaks;
        Bytes levels;
        for (std::size_t start = 0; start < samples.size(); start += b.chunk) {
            const std::span<const float> bucket(samples.data() + start,
                                                std::min(b.chunk, samples.size() - start));
            float peak = 0.0f;
            for (const float x : bucket) {
                if (std::fabs(x) > peak) peak = std::fabs(x);
            }
            peaks.push_back(static_cast<std::uint8_t>(std::round(std::fmin(peak, 1.0f) * 255.0f)));
            levels.push_back(envelope(bucket, 1).front());
        }
        EXPECT_EQ(waveform_peaks(samples, c.buckets), peaks);
        EXPECT_EQ(envelope(samples, c.buckets), levels);
    }
}

std::vector<float> tone(std::size_t count, std::uint32_t rate) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / rate));
    }
    return out;
}

TEST(Waveform, DetailWaveformOfAFile) {
    const TempDir dir;
    const auto file = dir / "two-seconds.wav";
    const std::vector<float> samples = tone(88'200, 44100);
    write_float_wav(file, samples, 44100);

    const auto detail = detail_waveform(file, 150);
    ASSERT_TRUE(detail.has_value()) << detail.error().full();
    EXPECT_EQ(detail->per_second, 150u);
    EXPECT_EQ(detail->peaks, waveform_peaks(samples, 300));
    EXPECT_EQ(detail->envelope, envelope(samples, 300));
    ASSERT_EQ(detail->peaks.size(), 300u);

    const auto single = detail_waveform(file, 0);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->per_second, 0u);
    EXPECT_EQ(single->peaks.size(), 1u);
    EXPECT_EQ(single->envelope.size(), 1u);
}

TEST(Waveform, ExtrasOfAFile) {
    const TempDir dir;
    const auto file = dir / "fifteen-seconds.wav";
    const std::vector<float> samples = tone(15 * 44100, 44100);
    write_float_wav(file, samples, 44100);

    const auto extras = extras_of_file(file);
    ASSERT_TRUE(extras.has_value()) << extras.error().full();
    EXPECT_EQ(extras->envelope.size(), 800u);
    EXPECT_EQ(extras->envelope, envelope(samples, 800));
    EXPECT_EQ(extras->values, spectral(samples, 44100));
    EXPECT_NEAR(extras->values.brightness, 440.0f, 15.0f);
}

TEST(Waveform, DecoderErrorsPassUnchanged) {
    const TempDir dir;
    const auto missing = dir / "missing.wav";
    const auto decoded = decode_mono(missing);
    ASSERT_FALSE(decoded.has_value());
    const auto detail = detail_waveform(missing, 150);
    ASSERT_FALSE(detail.has_value());
    EXPECT_EQ(detail.error(), decoded.error());
    const auto extras = extras_of_file(missing);
    ASSERT_FALSE(extras.has_value());
    EXPECT_EQ(extras.error(), decoded.error());
}

}  // namespace
}  // namespace lumbra_engine
