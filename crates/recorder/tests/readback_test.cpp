#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fingerprint/take_file.hpp"
#include "lumbra_audio_testing/process.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_recorder/wav.hpp"
#include "support.hpp"

namespace lumbra_recorder::wav {
namespace {

using lumbra_engine::fingerprint::testing::take_bytes;
using lumbra_engine::fingerprint::testing::TakeOptions;
using testing::file_bytes;
using testing::le;
using testing::scratch_dir;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Frame counts as three independent readers see them.
struct Counts {
    std::uint64_t engine = 0;
    std::string ffprobe, soxi;
};

Counts reader_counts(const std::filesystem::path& path) {
    Counts counts;
    auto stream = lumbra_engine::fingerprint::open_wav_stream(path);
    EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().full());
    if (stream) counts.engine = stream->frames();
    auto probe = lumbra_audio_testing::run({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                            "-show_entries", "stream=duration_ts", "-of",
                                            "default=nw=1:nk=1", path.string()});
    if (probe) counts.ffprobe = trimmed(probe->out);
    auto soxi = lumbra_audio_testing::run({"soxi", "-s", path.string()});
    if (soxi) counts.soxi = trimmed(soxi->out);
    return counts;
}

std::uint64_t size_of(const std::filesystem::path& path) {
    return std::filesystem::file_size(path);
}

// Reads the header (80 bytes) and the last bytes of a large sparse file.
std::string read_at(const std::filesystem::path& path, std::uint64_t offset, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string out(size, '\0');
    in.read(out.data(), static_cast<std::streamsize>(size));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// The byte count starts just short of the RIFF limit over a sparse file, so the switch is seen
// without writing 4 GiB; a few real samples follow at the end.
TEST(TakeReadBack, RiffTurnsRf64OneByteAfterTheLimitAndStaysSo) {
    struct Update {
        std::size_t samples;  // written before this update
        std::uint64_t total;  // data bytes the header then states
        bool rf64;
    };
    struct Case {
        const char* name;
        std::uint64_t start;
        std::vector<Update> updates;  // the last one is finish
    };
    const Case cases[] = {
        {"last RIFF size", 4294967211, {{4, 4294967223, false}}},
        {"one byte more", 4294967212, {{4, 4294967224, true}, {12, 4294967260, true}}},
    };
    const std::vector<float> tail = {0.5f,  -0.5f, 0.25f, -0.25f, 0.125f, -0.125f, 0.5f, 0.5f,
                                     -1.0f, -1.0f, 0.75f, 0.75f,  0.0f,   0.0f,    0.5f, -0.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = scratch_dir() / "long.wav";
        auto writer = WavWriter::create(path, 2, 48000);
        ASSERT_TRUE(writer.has_value());
        WavWriterSeam::set_data_bytes(*writer, c.start);
        std::filesystem::resize_file(path, header_bytes + c.start);
        ASSERT_TRUE(writer->update_header().has_value());  // writes the header, moves to the end
        std::size_t used = 0;
        for (std::size_t k = 0; k < c.updates.size(); ++k) {
            const Update& u = c.updates[k];
            ASSERT_TRUE(writer->write(std::span(tail).subspan(used, u.samples)).has_value());
            used += u.samples;
            if (k + 1 == c.updates.size()) {
                EXPECT_EQ(std::move(*writer).finish().value(), header_bytes + u.total);
            } else {
                ASSERT_TRUE(writer->update_header().has_value());
            }
            const std::string h = read_at(path, 0, header_bytes);
            EXPECT_EQ(size_of(path), header_bytes + u.total);
            EXPECT_EQ(h.substr(8, 4), "WAVE");
            EXPECT_EQ(h.substr(48, 4), "fmt ");
            EXPECT_EQ(h.substr(72, 4), "data");
            EXPECT_EQ(le(h, 16, 4), 28u);
            if (u.rf64) {
                EXPECT_EQ(h.substr(0, 4), "RF64");
                EXPECT_EQ(le(h, 4, 4), 0xFFFFFFFFu);
                EXPECT_EQ(h.substr(12, 4), "ds64");
                EXPECT_EQ(le(h, 20, 8), u.total + 72);
                EXPECT_EQ(le(h, 28, 8), u.total);
                EXPECT_EQ(le(h, 36, 8), u.total / 6);
                EXPECT_EQ(le(h, 44, 4), 0u);
                EXPECT_EQ(le(h, 76, 4), 0xFFFFFFFFu);
            } else {
                EXPECT_EQ(h.substr(0, 4), "RIFF");
                EXPECT_EQ(le(h, 4, 4), u.total + 72);
                EXPECT_EQ(h.substr(12, 4), "JUNK");
                EXPECT_EQ(h.substr(20, 28), std::string(28, '\0'));
                EXPECT_EQ(le(h, 76, 4), u.total);
            }
        }
        const std::uint64_t total = c.updates.back().total;
        // The samples written last sit at the very end of the file.
        const std::string expected =
            take_bytes(std::vector(tail.begin(), tail.begin() + used), TakeOptions())
                .substr(header_bytes);
        EXPECT_EQ(read_at(path, header_bytes + total - expected.size(), expected.size()), expected);

        const Counts counts = reader_counts(path);
        EXPECT_EQ(counts.engine, total / 6);
        EXPECT_EQ(counts.ffprobe, std::to_string(total / 6));
        EXPECT_EQ(counts.soxi, std::to_string(total / 6));
        std::filesystem::remove(path);
    }
}

std::vector<float> ramp(std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>((i * 37) % 2001) / 1000.0f - 1.0f;
    return out;
}

// A full disk, as a file size limit in a child process that ignores SIGXFSZ: the error comes
// back as the file system's, and what reached the file stays readable.
TEST(TakeReadBack, AFullDiskEndsTheTakeWithTheFileReadable) {
    const auto path = scratch_dir() / "full.wav";
    constexpr std::size_t batch = 600;  // samples: 1,800 bytes
    constexpr std::uint64_t limit = header_bytes + 5 * batch * 3 + 1000;
    const auto samples = ramp(10 * batch);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        std::string message = "no error";
        auto writer = WavWriter::create(path, 2, 44100);
        if (!writer) message = writer.error().full();
        for (std::size_t at = 0; writer && at < samples.size(); at += batch) {
            auto step = writer->write(std::span(samples).subspan(at, batch));
            if (step) step = writer->update_header();
            if (!step) {
                message = step.error().full();
                break;
            }
        }
        (void)!::write(fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char chunk[256];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) message.append(chunk, n);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));

    EXPECT_EQ(message, "File too large (os error 27)");
    // Every byte up to the limit reached the file, and the header counts the last update.
    const std::string reference = take_bytes(samples, [] {
        TakeOptions o;
        o.rate = 44100;
        return o;
    }());
    const std::string bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), limit);
    EXPECT_EQ(bytes.substr(header_bytes), reference.substr(header_bytes, limit - header_bytes));
    EXPECT_EQ(le(bytes, 76, 4), 5 * batch * 3);
    auto stream = lumbra_engine::fingerprint::open_wav_stream(path);
    ASSERT_TRUE(stream.has_value()) << stream.error().full();
    EXPECT_EQ(stream->frames(), 5 * batch / 2);
    auto frames = lumbra_engine::fingerprint::read_frames(*stream, 0, stream->frames());
    ASSERT_TRUE(frames.has_value()) << frames.error().full();
    ASSERT_EQ(frames->size(), 5 * batch / 2);
}

}  // namespace
}  // namespace lumbra_recorder::wav
