// Files whose headers lie: tiny sample rates, chunks claiming gigabytes, a million chunks, and
// samples that are not numbers. Each must be answered quickly and cheaply, or read as far as it
// is sound.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/fingerprint.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_engine/tags.hpp"

namespace lumbra_engine {
namespace {

using testing::TempDir;

void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}
void put_be(std::string& out, std::uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

std::string chunk(std::string_view id, std::string_view body) {
    std::string out(id);
    put_le(out, body.size(), 4);
    out += body;
    if (body.size() % 2) out.push_back('\0');
    return out;
}

std::string riff(std::string_view chunks) {
    std::string out = "RIFF";
    put_le(out, 4 + chunks.size(), 4);
    return out + "WAVE" + std::string(chunks);
}

std::string fmt_chunk(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                      std::uint16_t bits) {
    std::string body;
    const std::uint32_t block = channels * bits / 8u;
    put_le(body, format, 2);
    put_le(body, channels, 2);
    put_le(body, rate, 4);
    put_le(body, std::uint64_t{rate} * block, 4);
    put_le(body, block, 2);
    put_le(body, bits, 2);
    return chunk("fmt ", body);
}

// Mono 16-bit PCM of a quiet chord, `frames` long, at whatever rate the header is to claim.
std::string pcm16_wav(std::uint32_t rate, std::size_t frames) {
    std::string data;
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = 0.3 * std::sin(0.05 * static_cast<double>(i)) +
                         0.2 * std::sin(0.31 * static_cast<double>(i));
        put_le(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)), 2);
    }
    return riff(fmt_chunk(1, 1, rate, 16) + chunk("data", data));
}

// The rate check comes before any work in proportion to the stated duration: 2,000 frames at
// 1 Hz would be half an hour of audio to resample.
TEST(DamagedInput, SampleRatesBelowOneKilohertzAreRefusedEverywhere) {
    TempDir dir;
    constexpr std::size_t kFrames = 2000;
    const struct {
        std::uint32_t rate;
        bool accepted;
    } cases[] = {{1, false}, {3, false}, {999, false}, {1000, true}, {8000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto file = dir / ("rate" + std::to_string(c.rate) + ".wav");
        testing::write_bytes(file, pcm16_wav(c.rate, kFrames));
        const std::string refused = "unsupported sample rate " + std::to_string(c.rate);

        const auto decoded = decode_mono(file);
        const auto stream = fingerprint::open_wav_stream(file);
        const auto peaks = fingerprint::recording_peaks(file);
        const auto landmarks = fingerprint::landmarks_of_file(file);
        if (!c.accepted) {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().full(), refused);
            ASSERT_FALSE(stream);
            EXPECT_EQ(stream.error().full(), refused);
            // The reader refuses it and so does the decoder it falls back to.
            ASSERT_FALSE(peaks);
            EXPECT_EQ(peaks.error().full(), refused);
            ASSERT_FALSE(landmarks);
            EXPECT_EQ(landmarks.error().full(), refused);
            continue;
        }
        ASSERT_TRUE(decoded) << decoded.error().full();
        EXPECT_EQ(decoded->sample_rate, c.rate);
        EXPECT_EQ(decoded->samples.size(), kFrames);
        ASSERT_TRUE(stream) << stream.error().full();
        EXPECT_EQ(stream->sample_rate(), c.rate);
        EXPECT_EQ(stream->frames(), kFrames);
        ASSERT_TRUE(peaks) << peaks.error().full();
        EXPECT_FLOAT_EQ(peaks->duration, static_cast<float>(kFrames) / static_cast<float>(c.rate));
        EXPECT_FALSE(peaks->peaks.empty());
        ASSERT_TRUE(landmarks) << landmarks.error().full();
    }
}

struct ChildRun {
    std::string message;  // what the child reported
    long max_rss_kb = 0;
};

// Runs `work` in a forked child and reports its text and the child's peak resident size.
template <class Work>
ChildRun in_child(Work work) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const std::string text = work();
        const ssize_t written = ::write(pipe_fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    ChildRun out;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.message.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    out.max_rss_kb = usage.ru_maxrss;
    return out;
}

// An INFO item that claims nearly 2 GiB inside a LIST chunk of 2^31 bytes: FFmpeg's WAV
// demuxer allocates and zeroes the claimed size before it finds the file too short.
TEST(DamagedInput, AChunkClaimingGigabytesFailsWithoutAllocatingThem) {
    TempDir dir;
    const auto file = dir / "claims.wav";
    std::string list = "LIST";
    put_le(list, 0x80000000u, 4);
    list += "INFOISFT";
    put_le(list, 0x80000000u - 20, 4);
    list += "ffmpeg reads this whole";
    std::string data;
    data.resize(88200);
    testing::write_bytes(file, riff(fmt_chunk(1, 1, 44100, 16) + list + chunk("data", data)));

    const ChildRun run = in_child([&] {
        const auto decoded = decode_mono(file);
        return decoded ? std::string("decoded") : decoded.error().full();
    });
    EXPECT_EQ(run.message, "Invalid data found when processing input");
    EXPECT_LT(run.max_rss_kb, 300 * 1024);
}

// RIFF or AIFF chunks of every kind count; printable names only, as the tag reader walks them.
std::string many_chunks_wav(std::size_t chunks, std::string_view after_data = "") {
    const std::string info = chunk("LIST", "INFO" + chunk("INAM", std::string("Crowded\0", 8)));
    std::string body = fmt_chunk(1, 1, 8000, 16) + info;
    for (std::size_t i = 3; i < chunks; ++i) body += std::string("JUNK\0\0\0\0", 8);
    body += chunk("data", std::string(1600, '\0'));
    return riff(body) + std::string(after_data);
}

std::string many_chunks_aiff(std::size_t chunks) {
    std::string comm = "COMM";
    put_be(comm, 18, 4);
    put_be(comm, 1, 2);
    put_be(comm, 800, 4);
    put_be(comm, 16, 2);
    comm += std::string("\x40\x0B\xFA\x00\x00\x00\x00\x00\x00\x00", 10);  // 8000 as 80-bit float
    std::string ssnd = "SSND";
    put_be(ssnd, 8 + 1600, 4);
    ssnd += std::string(8 + 1600, '\0');
    std::string body = comm;
    for (std::size_t i = 2; i < chunks; ++i) body += std::string("JUNK\0\0\0\0", 8);
    body += ssnd;
    std::string out = "FORM";
    put_be(out, 4 + body.size(), 4);
    return out + "AIFF" + body;
}

TEST(DamagedInput, TagsOfFilesWithTooManyChunksCountAsUnreadable) {
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        bool readable;
    } cases[] = {
        {"ten-thousand.wav", many_chunks_wav(10'000), true},
        {"one-more.wav", many_chunks_wav(10'001), false},
        {"a-million.wav", many_chunks_wav(1'000'000), false},
        // Zero bytes after the last chunk are not chunks: the walk ends there, as TagLib's does.
        {"zero-padded.wav", many_chunks_wav(3, std::string(200'000, '\0')), true},
        {"ten-thousand.aiff", many_chunks_aiff(10'000), true},
        {"one-more.aiff", many_chunks_aiff(10'001), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / c.name;
        testing::write_bytes(file, c.bytes);
        const auto tags = tags::read_tags(file);
        if (c.readable) {
            ASSERT_TRUE(tags) << tags.error().full();
            if (std::string_view(c.name).ends_with(".wav")) {
                EXPECT_EQ(tags->title, "Crowded");
            }
        } else {
            ASSERT_FALSE(tags);
            EXPECT_EQ(tags.error().full(), "cannot read the tags: more than 10000 chunks");
        }
    }
}

// 32- and 64-bit float WAV, mono and stereo.
std::string float_wav(std::uint16_t channels, std::uint16_t bits,
                      const std::vector<double>& interleaved) {
    std::string data;
    for (double v : interleaved) {
        if (bits == 32) {
            const auto f = static_cast<float>(v);
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            put_le(data, u, 4);
        } else {
            std::uint64_t u;
            std::memcpy(&u, &v, 8);
            put_le(data, u, 8);
        }
    }
    return riff(fmt_chunk(3, channels, 8000, bits) + chunk("data", data));
}

TEST(DamagedInput, NonFiniteSamplesDecodeAsZeroAndAreReportedOnce) {
    TempDir dir;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::uint16_t channels, bits;
        std::vector<double> interleaved;
        std::vector<float> mono;
        int replaced;
    } cases[] = {
        // Overs are real signal and stay.
        {"f32 mono",
         1,
         32,
         {0.5, nan, inf, -inf, 1.5, -2.0, 0.25},
         {0.5f, 0, 0, 0, 1.5f, -2.0f, 0.25f},
         3},
        {"f32 stereo", 2, 32, {0.5, 0.25, nan, 0.5, inf, -inf, 3e38, 3e38}, {0.375f, 0, 0, 0}, 3},
        {"f64 mono", 1, 64, {-inf, 0.75, 1e300}, {0, 0.75f, 0}, 2},
        {"finite", 1, 32, {0.1, 1.25, -1.0}, {0.1f, 1.25f, -1.0f}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "float.wav";
        testing::write_bytes(file, float_wav(c.channels, c.bits, c.interleaved));
        ::testing::internal::CaptureStderr();
        const auto decoded = decode_mono(file);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(decoded) << decoded.error().full();
        EXPECT_EQ(decoded->samples, c.mono);
        if (c.replaced == 0) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said, file.string() + ": " + std::to_string(c.replaced) +
                                " non-finite samples decoded as 0\n");
        }
    }
}

}  // namespace
}  // namespace lumbra_engine
