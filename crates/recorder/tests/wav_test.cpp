#include "lumbra_recorder/wav.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fingerprint/take_file.hpp"
#include "support.hpp"

namespace lumbra_recorder::wav {
namespace {

using lumbra_engine::fingerprint::testing::take_bytes;
using lumbra_engine::fingerprint::testing::TakeOptions;
using testing::file_bytes;
using testing::scratch_dir;

TakeOptions stereo(std::uint32_t rate) {
    TakeOptions o;
    o.rate = rate;
    return o;
}

std::string sample_hex(float x) {
    auto dir = scratch_dir();
    auto writer = WavWriter::create(dir / "one.wav", 1, 48000);
    EXPECT_TRUE(writer.has_value());
    EXPECT_TRUE(writer->write(std::vector<float>{x}).has_value());
    EXPECT_EQ(std::move(*writer).finish().value(), 83u);
    const std::string bytes = file_bytes(dir / "one.wav").substr(80);
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", static_cast<unsigned char>(bytes[0]),
                  static_cast<unsigned char>(bytes[1]), static_cast<unsigned char>(bytes[2]));
    return text;
}

TEST(WavWriter, SamplesAreClampedScaledAndRoundedHalfAwayFromZero) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        const char* bytes;
    };
    const Case cases[] = {
        {0.0f, "00 00 00"},
        {-0.0f, "00 00 00"},
        {0.5f, "00 00 40"},   // 4,194,303.5: a halfway point, away from zero
        {-0.5f, "00 00 C0"},  // -4,194,303.5 likewise
        {1.0f, "FF FF 7F"},   // 8,388,607, not 8,388,608
        {2.0f, "FF FF 7F"},
        {inf, "FF FF 7F"},
        {-1.0f, "01 00 80"},  // -8,388,607
        {-3.0f, "01 00 80"},
        {-inf, "01 00 80"},
        {std::nanf(""), "00 00 00"},
        {std::nextafter(0.5f, 0.0f), "FF FF 3F"},  // just below the halfway point
        {std::nextafter(-0.5f, 0.0f), "01 00 C0"},
        {0.4f / 8388607.0f, "00 00 00"},
        {0.6f / 8388607.0f, "01 00 00"},
        {-0.6f / 8388607.0f, "FF FF FF"},
    };
    for (const Case& c : cases) EXPECT_EQ(sample_hex(c.x), c.bytes) << "x = " << c.x;
}

TEST(WavWriter, ZeroSampleTakeIsTheBareHeader) {
    const auto path = scratch_dir() / "empty.wav";
    auto writer = WavWriter::create(path, 2, 48000);
    ASSERT_TRUE(writer.has_value()) << writer.error().full();
    EXPECT_EQ(std::move(*writer).finish().value(), 80u);
    const std::string bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 80u);
    EXPECT_EQ(bytes, take_bytes({}, stereo(48000)));
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(testing::le(bytes, 4, 4), 72u);
    EXPECT_EQ(bytes.substr(12, 4), "JUNK");
    EXPECT_EQ(testing::le(bytes, 76, 4), 0u);
}

std::vector<float> noise(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.2f, 1.2f);
    std::vector<float> out(count);
    for (float& x : out) x = dist(rng);
    return out;
}

// Batches of these sizes (in samples) go through the buffer in different ways: copied, flushed
// first, or written straight past it.
TEST(WavWriter, TakesEqualTheReferenceByteForByte) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::vector<std::size_t> batches;
    };
    const Case cases[] = {
        {"short stereo", 44100, {14}},
        {"many small batches", 48000, {2, 4, 2000, 6, 9000, 2}},
        {"fills the buffer exactly", 48000, {(buffer_bytes - header_bytes) / 3 - 1, 2}},
        {"batches past the buffer", 96000, {1000, 400000, 20, 700000, 4}},
    };
    for (const Case& c : cases) {
        const auto path = scratch_dir() / "take.wav";
        auto writer = WavWriter::create(path, 2, c.rate);
        ASSERT_TRUE(writer.has_value()) << writer.error().full();
        std::vector<float> all;
        std::uint32_t seed = 1;
        for (std::size_t n : c.batches) {
            const auto batch = noise(n, seed++);
            ASSERT_TRUE(writer->write(batch).has_value()) << c.name;
            all.insert(all.end(), batch.begin(), batch.end());
            EXPECT_EQ(writer->data_bytes(), all.size() * 3) << c.name;
        }
        const auto expected = take_bytes(all, stereo(c.rate));
        // A header update leaves a complete file on disk while the writer goes on.
        ASSERT_TRUE(writer->update_header().has_value()) << c.name;
        EXPECT_EQ(file_bytes(path), expected) << c.name;
        EXPECT_EQ(std::move(*writer).finish().value(), expected.size()) << c.name;
        EXPECT_EQ(file_bytes(path), expected) << c.name;
    }
}

TEST(WavWriter, DropFlushesSamplesButKeepsTheLastHeader) {
    const auto path = scratch_dir() / "dropped.wav";
    const auto counted = noise(600, 7);
    const auto uncounted = noise(400, 8);
    {
        auto writer = WavWriter::create(path, 2, 48000);
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(writer->write(counted).has_value());
        ASSERT_TRUE(writer->update_header().has_value());
        ASSERT_TRUE(writer->write(uncounted).has_value());
    }
    std::vector<float> all = counted;
    all.insert(all.end(), uncounted.begin(), uncounted.end());
    EXPECT_EQ(file_bytes(path), take_bytes(all, [&] {
                  TakeOptions o = stereo(48000);
                  o.stated_data_bytes = counted.size() * 3;
                  return o;
              }()));
}

TEST(WavWriter, NothingReachesTheDiskBeforeTheFirstFlush) {
    const auto path = scratch_dir() / "pending.wav";
    auto writer = WavWriter::create(path, 2, 48000);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(noise(1000, 3)).has_value());
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(WavWriter, AnExistingFileIsNeverReplaced) {
    const auto path = scratch_dir() / "taken.wav";
    { std::ofstream(path) << "somebody's set"; }
    auto writer = WavWriter::create(path, 2, 48000);
    ASSERT_FALSE(writer.has_value());
    EXPECT_EQ(writer.error().full(), "File exists (os error 17)");
    EXPECT_EQ(file_bytes(path), "somebody's set");

    auto missing = WavWriter::create(scratch_dir() / "no such folder" / "x.wav", 2, 48000);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().full(), "No such file or directory (os error 2)");
}

TEST(WavWriter, FileModeIsReadWriteForAllBeforeTheUmask) {
    const std::pair<mode_t, mode_t> cases[] = {{022, 0644}, {0, 0666}, {077, 0600}};
    for (auto [mask, mode] : cases) {
        const auto path = scratch_dir() / "mode.wav";
        const mode_t old = ::umask(mask);
        auto writer = WavWriter::create(path, 2, 48000);
        ::umask(old);
        ASSERT_TRUE(writer.has_value());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << std::oct << mask;
    }
}

}  // namespace
}  // namespace lumbra_recorder::wav
