/*
 * Checks that a take's file can be read back after it grows past what RIFF can state, hits a file
 * size limit, or loses its process to SIGKILL. Samples go through WavWriter directly or through a
 * ring and DiskThread, and the bytes on disk are compared with what take_bytes builds from the
 * same samples. Header fields are read at fixed offsets with `le`, and the engine's reader then
 * opens the file. The limit and the kill act on a whole process, so those takes run in forked
 * children and the parent inspects what they left.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fingerprint/take_file.hpp"
#include "lumbra_audio_testing/process.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_recorder/capture.hpp"
#include "lumbra_recorder/disk.hpp"
#include "lumbra_recorder/wav.hpp"
#include "support.hpp"

namespace lumbra_recorder::wav {
namespace {

using lumbra_engine::fingerprint::testing::take_bytes;
using lumbra_engine::fingerprint::testing::TakeOptions;
using testing::file_bytes;
using testing::le;
using testing::scratch_dir;

// The tools end their output with a newline, which would spoil a comparison with std::to_string.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Frame counts as three independent readers see them.
struct Counts {
    // The engine's count is a number, while the other two stay as the text the tools printed. A
    // tool that could not be run leaves its string empty, so the caller's comparison fails.
    std::uint64_t engine = 0;
    std::string ffprobe, soxi;
};

Counts reader_counts(const std::filesystem::path& path) {
    Counts counts;
    auto stream = lumbra_engine::fingerprint::open_wav_stream(path);
    EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().full());
    if (stream) counts.engine = stream->frames();
    // ffprobe gives the duration in units of the stream's time base, which for WAV is one sample
    // period, so the figure equals the frame count.
    auto probe = lumbra_audio_testing::run({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                            "-show_entries", "stream=duration_ts", "-of",
                                            "default=nw=1:nk=1", path.string()});
    if (probe) counts.ffprobe = trimmed(probe->out);
    auto soxi = lumbra_audio_testing::run({"soxi", "-s", path.string()});
    if (soxi) counts.soxi = trimmed(soxi->out);
    return counts;
}

// This is the logical length, with the holes of a sparse file counted in.
std::uint64_t size_of(const std::filesystem::path& path) {
    return std::filesystem::file_size(path);
}

// Reads the header (80 bytes) and the last bytes of a large sparse file.
std::string read_at(const std::filesystem::path& path, std::uint64_t offset, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string out(size, '\0');
    in.read(out.data(), static_cast<std::streamsize>(size));
    // Cut to what was really read, so a short file shows up as a mismatch and not as trailing
    // zeros.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// The byte count starts just short of the RIFF limit over a sparse file, so the switch is seen
// without writing 4 GiB; a few real samples follow at the end.
TEST(TakeReadBack, RiffTurnsRf64OneByteAfterTheLimitAndStaysSo) {
    struct Update {
        // Counts single channel values, not frames: 4 samples are 12 bytes, or two stereo frames.
        std::size_t samples;  // written before this update
        std::uint64_t total;  // data bytes the header then states
        bool rf64;
    };
    struct Case {
        const char* name;
        std::uint64_t start;
        std::vector<Update> updates;  // the last one is finish
    };
    // The RIFF size field holds the data bytes plus 72. In the first case 4294967211 + 12 =
    // 4294967223, and adding 72 gives 4294967295, the largest 32-bit value. The second case starts
    // one byte higher, so its first update needs 4294967296 and must switch. Its next 12 samples
    // add 36 bytes, reaching 4294967260, to show that the switch holds for later updates.
    const Case cases[] = {
        {"last RIFF size", 4294967211, {{4, 4294967223, false}}},
        {"one byte more", 4294967212, {{4, 4294967224, true}, {12, 4294967260, true}}},
    };
    // Sixteen samples, enough for the longer case, which uses 4 and then 12.
    const std::vector<float> tail = {0.5f,  -0.5f, 0.25f, -0.25f, 0.125f, -0.125f, 0.5f, 0.5f,
                                     -1.0f, -1.0f, 0.75f, 0.75f,  0.0f,   0.0f,    0.5f, -0.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = scratch_dir() / "long.wav";
        auto writer = WavWriter::create(path, 2, 48000);
        ASSERT_TRUE(writer.has_value());
        // The writer's count and the file's length are set to match by hand: first the count, then
        // a resize that leaves a hole of zeros. The header update that follows puts the writing
        // position at the end, so the tail lands after the hole.
        WavWriterSeam::set_data_bytes(*writer, c.start);
        std::filesystem::resize_file(path, header_bytes + c.start);
        ASSERT_TRUE(writer->update_header().has_value());  // writes the header, moves to the end
        std::size_t used = 0;
        for (std::size_t k = 0; k < c.updates.size(); ++k) {
            const Update& u = c.updates[k];
            ASSERT_TRUE(writer->write(std::span(tail).subspan(used, u.samples)).has_value());
            used += u.samples;
            // The last step goes through finish, which consumes the writer and returns the file's
            // size. Earlier steps use update_header, so the header is also checked while the take
            // is still open.
            if (k + 1 == c.updates.size()) {
                EXPECT_EQ(std::move(*writer).finish().value(), header_bytes + u.total);
            } else {
                ASSERT_TRUE(writer->update_header().has_value());
            }
            const std::string h = read_at(path, 0, header_bytes);
            // Exactly header plus data: no pad byte follows, even for the odd total 4294967223.
            EXPECT_EQ(size_of(path), header_bytes + u.total);
            EXPECT_EQ(h.substr(8, 4), "WAVE");
            EXPECT_EQ(h.substr(48, 4), "fmt ");
            EXPECT_EQ(h.substr(72, 4), "data");
            // The chunk at offset 12 is 28 bytes long in both forms, so 12 + 8 + 28 puts "fmt " at
            // 48 either way. The switch can rewrite the header in place without moving a sample.
            EXPECT_EQ(le(h, 16, 4), 28u);
            if (u.rf64) {
                EXPECT_EQ(h.substr(0, 4), "RF64");
                // In RF64 the 32-bit size fields are filled with ones and the real sizes stand as
                // 64-bit values in the ds64 chunk.
                EXPECT_EQ(le(h, 4, 4), 0xFFFFFFFFu);
                EXPECT_EQ(h.substr(12, 4), "ds64");
                EXPECT_EQ(le(h, 20, 8), u.total + 72);
                EXPECT_EQ(le(h, 28, 8), u.total);
                // The frame count, at 6 bytes a frame, rounded down when the total ends inside a
                // frame.
                EXPECT_EQ(le(h, 36, 8), u.total / 6);
                EXPECT_EQ(le(h, 44, 4), 0u);
                EXPECT_EQ(le(h, 76, 4), 0xFFFFFFFFu);
            } else {
                EXPECT_EQ(h.substr(0, 4), "RIFF");
                EXPECT_EQ(le(h, 4, 4), u.total + 72);
                EXPECT_EQ(h.substr(12, 4), "JUNK");
                // The same 28 bytes stay zero until a switch to RF64 needs them.
                EXPECT_EQ(h.substr(20, 28), std::string(28, '\0'));
                EXPECT_EQ(le(h, 76, 4), u.total);
            }
        }
        const std::uint64_t total = c.updates.back().total;
        // The samples written last sit at the very end of the file.
        const std::string expected =
            take_bytes(std::vector(tail.begin(), tail.begin() + used), TakeOptions())
                .substr(header_bytes);
        // Compares the 12 or 48 bytes of real samples, counted back from the end.
        EXPECT_EQ(read_at(path, header_bytes + total - expected.size(), expected.size()), expected);

        const Counts counts = reader_counts(path);
        // Neither total is a multiple of 6: they leave 3 and 4 bytes over. The readers must agree
        // on the number of whole frames.
        EXPECT_EQ(counts.engine, total / 6);
        EXPECT_EQ(counts.ffprobe, std::to_string(total / 6));
        EXPECT_EQ(counts.soxi, std::to_string(total / 6));
        std::filesystem::remove(path);
    }
}

// Steps through 2001 distinct values from -1 to 1 before repeating: -1, -0.963, -0.926 and so on.
// A lost or shifted batch therefore shows up in a byte comparison.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>((i * 37) % 2001) / 1000.0f - 1.0f;
    return out;
}

// Runs `body` in a child process whose files may not grow past `limit` bytes, SIGXFSZ ignored;
// returns the text the body reports.
template <class Body>
std::string with_file_limit(std::uint64_t limit, Body body) {
    // The pipe carries the result back because the child's memory, gtest failures included, is
    // lost when it exits.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    EXPECT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        // A write past the limit raises SIGXFSZ, which would kill the child. Ignored, it lets the
        // write fail with an error that the writer can return.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        // Threads that the body starts belong to the child, since fork copies just the calling
        // thread.
        const std::string message = body();
        (void)!::write(fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char chunk[256];
    // Reads until the child's end closes on its exit. The parent had to close its own write end
    // first, or this loop would wait forever.
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) message.append(chunk, n);
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // False if a signal ended the child, so a kill for crossing the limit would be noticed here.
    EXPECT_TRUE(WIFEXITED(status));
    return message;
}

// A full disk, as a file size limit: the error comes back as the file system's, and what reached
// the file stays readable.
TEST(TakeReadBack, AFullDiskEndsTheTakeWithTheFileReadable) {
    const auto path = scratch_dir() / "full.wav";
    constexpr std::size_t batch = 600;  // samples: 1,800 bytes
    // 80 + 9,000 + 1,000 = 10,080 bytes: five whole batches fit, and the sixth is cut off after
    // 1,000 of its 1,800 bytes, inside a frame.
    constexpr std::uint64_t limit = header_bytes + 5 * batch * 3 + 1000;
    const auto samples = ramp(10 * batch);
    // The writer with a header update after every batch.
    const std::string message = with_file_limit(limit, [&] {
        auto writer = WavWriter::create(path, 2, 44100);
        if (!writer) return writer.error().full();
        for (std::size_t at = 0; at < samples.size(); at += batch) {
            auto step = writer->write(std::span(samples).subspan(at, batch));
            // The header is updated after a write that succeeded, so the first error is the one
            // returned. Five rounds pass before the sixth runs into the limit.
            if (step) step = writer->update_header();
            if (!step) return step.error().full();
        }
        return std::string("no error");
    });
    // 27 is EFBIG on Linux.
    EXPECT_EQ(message, "File too large (os error 27)");
    // Every byte up to the limit reached the file, and the header counts the last update.
    TakeOptions o;
    o.rate = 44100;
    const std::string reference = take_bytes(samples, o);
    const std::string bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), limit);
    EXPECT_EQ(bytes.substr(header_bytes), reference.substr(header_bytes, limit - header_bytes));
    // The header still states 9,000 bytes, although 10,000 follow it.
    EXPECT_EQ(le(bytes, 76, 4), 5 * batch * 3);
    auto stream = lumbra_engine::fingerprint::open_wav_stream(path);
    ASSERT_TRUE(stream.has_value()) << stream.error().full();
    // 3,000 samples make 1,500 stereo frames. The reader goes by the stated length and leaves the
    // 1,000 bytes of the cut-off batch alone.
    EXPECT_EQ(stream->frames(), 5 * batch / 2);
    auto frames = lumbra_engine::fingerprint::read_frames(*stream, 0, stream->frames());
    ASSERT_TRUE(frames.has_value()) << frames.error().full();
    ASSERT_EQ(frames->size(), 5 * batch / 2);

    // The disk thread ends with the same error and keeps every byte that fitted.
    const auto threaded = scratch_dir() / "full-thread.wav";
    const std::string ended = with_file_limit(limit, [&] {
        auto ring = capture::take_ring(44100);
        // The whole take, 18,000 bytes of it, is in the ring before the thread starts, and no
        // producer runs later.
        ring->push(samples);
        auto writer = WavWriter::create(threaded, 2, 44100);
        if (!writer) return writer.error().full();
        // `stop` is already set, so the thread has to write what the ring holds before it ends,
        // and join brings back the error it met.
        disk::DiskShares shares{std::make_shared<std::atomic<bool>>(true),
                                std::make_shared<std::atomic<std::uint64_t>>(0),
                                std::make_shared<std::atomic<std::uint64_t>>(0)};
        auto disk = disk::DiskThread::start(ring, std::move(*writer), shares);
        auto result = disk->join();
        return result ? std::string("no error") : result.error().full();
    });
    EXPECT_EQ(ended, "File too large (os error 27)");
    const std::string kept = file_bytes(threaded);
    ASSERT_EQ(kept.size(), limit);
    // Just the sample bytes are compared here, not what the header states.
    EXPECT_EQ(kept.substr(header_bytes), reference.substr(header_bytes, limit - header_bytes));
}

}  // namespace
}  // namespace lumbra_recorder::wav

namespace lumbra_recorder::disk {
namespace {

using lumbra_engine::fingerprint::testing::take_bytes;
using lumbra_engine::fingerprint::testing::TakeOptions;
using testing::file_bytes;
using testing::le;
using testing::scratch_dir;

// Depends on the sample's index alone, so the parent can work out what the child produced without
// any channel between them. It climbs from -1 to 1 over 4001 samples and starts again.
float pattern(std::uint64_t i) {
    return static_cast<float>(i % 4001) / 2000.0f - 1.0f;
}

// A take killed mid-way: the header covers the last 5-second update, and every sample that
// reached the file is in place behind it.
TEST(TakeReadBack, AKilledTakeIsReadableUpToItsLastUpdate) {
    const auto path = scratch_dir() / "killed.wav";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto ring = capture::take_ring(48000);
        auto writer = wav::WavWriter::create(path, 2, 48000);
        // The parent notices this exit too: the status would then not be that of a signalled
        // child, and WIFSIGNALED fails.
        if (!writer) ::_exit(1);
        DiskShares shares{std::make_shared<std::atomic<bool>>(false),
                          std::make_shared<std::atomic<std::uint64_t>>(0),
                          std::make_shared<std::atomic<std::uint64_t>>(0)};
        auto disk = DiskThread::start(ring, std::move(*writer), shares);
        // Real time, 10 ms at a time, until killed.
        std::vector<float> block(960);
        // `sample` runs on across blocks, so the file holds one unbroken pattern. A block of 960
        // samples is 480 stereo frames, or 10 ms at 48,000 Hz.
        for (std::uint64_t sample = 0;;) {
            for (float& x : block) x = pattern(sample++);
            ring->push(block);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Long enough for the updates at 5 and 10 seconds of audio, even though sleeping plus work
    // makes the child run a little slower than real time.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string bytes = file_bytes(path);
    ASSERT_GE(bytes.size(), wav::header_bytes);
    const std::uint64_t stated = le(bytes, 76, 4);
    // A second is 48,000 * 6 = 288,000 bytes. Seven seconds is more than the first update could
    // state, so at least a second one must have happened.
    EXPECT_GE(stated, 7u * 288000);
    EXPECT_EQ(stated % 6, 0u);
    EXPECT_EQ(le(bytes, 4, 4), stated + 72);
    // The header may lag behind the samples on disk but must not promise more than the file holds.
    EXPECT_LE(wav::header_bytes + stated, bytes.size());
    // Every whole frame on disk holds what was produced, counted or not.
    const std::size_t frames = (bytes.size() - wav::header_bytes) / 6;
    std::vector<float> produced(frames * 2);
    for (std::size_t i = 0; i < produced.size(); ++i) produced[i] = pattern(i);
    TakeOptions o;
    o.rate = 48000;
    const std::string expected = take_bytes(produced, o);
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of sample data.
    EXPECT_TRUE(
        bytes.compare(wav::header_bytes, frames * 6, expected, wav::header_bytes, frames * 6) == 0);

    auto stream = lumbra_engine::fingerprint::open_wav_stream(path);
    ASSERT_TRUE(stream.has_value()) << stream.error().full();
    EXPECT_EQ(stream->frames(), stated / 6);
    // Reading the very last counted frame shows that the stated length is backed by data.
    auto last = lumbra_engine::fingerprint::read_frames(*stream, stream->frames() - 1, 1);
    ASSERT_TRUE(last.has_value()) << last.error().full();
    EXPECT_EQ(last->size(), 1u);
}

}  // namespace
}  // namespace lumbra_recorder::disk
