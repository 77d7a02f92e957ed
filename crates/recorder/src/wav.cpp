/*
 * Turns float samples into a 24-bit PCM WAV file whose header can be brought up to date while the
 * take is still growing. Samples pass through quantise into three-byte little-endian form, then
 * into a memory buffer that starts out holding the 80-byte header and is written in order.
 * update_header flushes first and then patches the size fields in place, switching the file to
 * RF64 once they outgrow 32 bits. finish does a last update and closes the file, while the
 * destructor only flushes and leaves the sizes as they were.
 */
#include "lumbra_recorder/wav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace lumbra_recorder::wav {

using lumbra_common::fail;
using lumbra_common::os_error;
using lumbra_common::Result;
using lumbra_common::UniqueFd;

namespace {

constexpr std::uint64_t riff_limit = 0xFFFFFFFFull;  // largest size a RIFF field holds
// What the RIFF size counts besides the samples: the header without its first 8 bytes, so 72 for
// the 80-byte header.
constexpr std::uint64_t riff_overhead = header_bytes - 8;

// Little-endian whatever the byte order of the machine: 28 in 4 bytes becomes 1C 00 00 00. Higher
// bytes that do not fit are dropped.
void put(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) at[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// Of string literals the parameter type admits just those of four characters; the closing zero is
// not copied.
void put_tag(std::uint8_t* at, const char (&tag)[5]) {
    std::memcpy(at, tag, 4);
}

// The JUNK chunk spans bytes 12 to 47, 8 for tag and size plus 28 of room, exactly what ds64 takes
// over later, so the samples never have to move. The RIFF and data sizes stay 0 until
// update_header fills them in.
std::array<std::uint8_t, header_bytes> initial_header(std::uint16_t channels, std::uint32_t rate) {
    std::array<std::uint8_t, header_bytes> h{};
    put_tag(&h[0], "RIFF");
    put_tag(&h[8], "WAVE");
    put_tag(&h[12], "JUNK");
    put(&h[16], 28, 4);
    put_tag(&h[48], "fmt ");
    put(&h[52], 16, 4);
    put(&h[56], 1, 2);
    put(&h[58], channels, 2);
    put(&h[60], rate, 4);
    put(&h[64], std::uint64_t{rate} * channels * 3, 4);
    put(&h[68], channels * 3u, 2);
    put(&h[70], 24, 2);
    put_tag(&h[72], "data");
    return h;
}

// Writes all of `bytes` at the current position, resuming after short writes.
Result<std::size_t> write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // The caller keeps what did not reach the file; it must know how much did.
            if (done > 0) return done;
            return fail(os_error(error));
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// An error other than an interruption fails the whole call, even after a partial write: the offset
// is fixed, so the same bytes can be written again. The file position used by write_all does not
// move.
Result<void> pwrite_all(int fd, const std::uint8_t* bytes, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::int32_t quantise(float x) {
    // In double the product of an f32 and 0x7FFFFF is exact, so halves are seen as halves.
    double v = x;
    if (v < -1.0) v = -1.0;
    if (v > 1.0) v = 1.0;
    // NaN passes both clamps, since its comparisons are false, and has to be caught before the
    // cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    v *= 8388607.0;
    // The cast cuts toward zero, so adding a half rounds to nearest with halves away from zero:
    // 0.5 gives 4194303.5 and then 4194304. The range is symmetric, -1.0 giving -8388607.
    return static_cast<std::int32_t>(v < 0 ? v - 0.5 : v + 0.5);
}

WavWriter::WavWriter(UniqueFd fd, std::uint16_t channels, std::uint32_t rate)
    : fd_(std::move(fd)), channels_(channels) {
    buffer_.reserve(buffer_bytes);
    const auto header = initial_header(channels, rate);
    // The header waits in the buffer like samples do, so the first flush puts it at the start of
    // the file.
    buffer_.assign(header.begin(), header.end());
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint16_t channels,
                                    std::uint32_t rate) {
    // Checked before the file is created, so a refusal leaves nothing behind; update_header also
    // divides by the channel count.
    if (channels == 0) return fail("a take needs at least one channel");
    // O_EXCL: a file that appeared after the name was chosen is left alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(os_error(errno));
    return WavWriter(UniqueFd(fd), channels, rate);
}

WavWriter::~WavWriter() {
    if (fd_.get() >= 0) (void)flush();
}

Result<void> WavWriter::flush() {
    // After a short write the rest stays buffered, so a later flush neither loses nor repeats it;
    // each pass either makes progress or ends with the error.
    while (!buffer_.empty()) {
        auto written = write_all(fd_.get(), buffer_.data(), buffer_.size());
        if (!written) return fail(written.error());
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(*written));
    }
    return {};
}

Result<void> WavWriter::append(std::span<const std::uint8_t> bytes) {
    // Flushing first keeps the order: a block of buffer_bytes or more, which goes straight to the
    // file below, always finds the buffer empty.
    if (buffer_.size() + bytes.size() > buffer_bytes) {
        if (auto flushed = flush(); !flushed) return flushed;
    }
    if (bytes.size() >= buffer_bytes) {
        auto written = write_all(fd_.get(), bytes.data(), bytes.size());
        if (!written) return fail(written.error());
        if (*written < bytes.size()) {
            // Keep the unwritten tail in order; the next call reports why the file stopped.
            buffer_.insert(buffer_.end(), bytes.begin() + std::ptrdiff_t(*written), bytes.end());
            return flush();
        }
        return {};
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

Result<void> WavWriter::write(std::span<const float> samples) {
    scratch_.resize(samples.size() * 3);
    std::uint8_t* out = scratch_.data();
    for (float x : samples) {
        // The low three bytes of the two's complement value are the 24-bit sample: -1 becomes FF
        // FF FF.
        const auto v = static_cast<std::uint32_t>(quantise(x));
        out[0] = static_cast<std::uint8_t>(v);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v >> 16);
        out += 3;
    }
    if (auto appended = append(scratch_); !appended) return appended;
    data_bytes_ += scratch_.size();
    return {};
}

Result<void> WavWriter::update_header() {
    // data_bytes_ includes samples still in memory; they must be in the file before the header
    // counts them.
    if (auto flushed = flush(); !flushed) return flushed;
    const std::uint64_t total = data_bytes_;
    const int fd = fd_.get();
    std::array<std::uint8_t, 4> data_size{};
    // Plain RIFF holds up to 4294967295 - 72 = 4294967223 bytes of samples. Above that both 32-bit
    // sizes are set to FFFFFFFF and ds64 carries the real ones.
    if (total + riff_overhead > riff_limit) {
        std::array<std::uint8_t, 8> riff{};
        put_tag(&riff[0], "RF64");
        put(&riff[4], riff_limit, 4);
        if (auto r = pwrite_all(fd, riff.data(), riff.size(), 0); !r) return r;
        std::array<std::uint8_t, 36> ds64{};
        put_tag(&ds64[0], "ds64");
        put(&ds64[4], 28, 4);
        put(&ds64[8], total + riff_overhead, 8);
        put(&ds64[16], total, 8);
        // Counts frames, not single samples: 600 bytes of stereo are 600 / 6 = 100.
        put(&ds64[24], total / (channels_ * 3u), 8);
        put(&ds64[32], 0, 4);
        if (auto r = pwrite_all(fd, ds64.data(), ds64.size(), 12); !r) return r;
        put(data_size.data(), riff_limit, 4);
    } else {
        std::array<std::uint8_t, 8> riff{};
        put_tag(&riff[0], "RIFF");
        put(&riff[4], total + riff_overhead, 4);
        if (auto r = pwrite_all(fd, riff.data(), riff.size(), 0); !r) return r;
        put(data_size.data(), total, 4);
    }
    if (auto r = pwrite_all(fd, data_size.data(), data_size.size(), 76); !r) return r;
    if (::lseek(fd, 0, SEEK_END) < 0) return fail(os_error(errno));
    if (::fsync(fd) != 0) return fail(os_error(errno));
    return {};
}

Result<std::uint64_t> WavWriter::finish() && {
    if (auto updated = update_header(); !updated) return fail(updated.error());
    const std::uint64_t size = header_bytes + data_bytes_;
    if (auto closed = fd_.close(); !closed) return fail(closed.error());
    return size;
}

}  // namespace lumbra_recorder::wav
