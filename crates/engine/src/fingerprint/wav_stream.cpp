#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "decoding/av_input.hpp"
#include "lumbra_engine/recording.hpp"

namespace lumbra_engine::fingerprint {
namespace {

constexpr std::uint32_t kRf64Size = 0xFFFFFFFF;
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The rates the decoder accepts too. Beyond the upper bound the rate-derived sizes and filters
// stop making sense; below the lower one the 16 kHz resampling would work in proportion to the
// stated duration rather than to the file's size.
constexpr std::uint32_t kMinRate = 1000;
constexpr std::uint32_t kMaxRate = 2822400;

Error end_of_file() {
    return Error("unexpected end of file");
}

// Exactly `size` bytes at `offset`, or the I/O error (end of file included).
Result<void> read_exact(int fd, std::uint64_t offset, void* into, std::size_t size) {
    auto* out = static_cast<unsigned char*>(into);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(lumbra_common::os_error(errno));
        }
        if (n == 0) return std::unexpected(end_of_file());
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::uint16_t u16_at(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32_at(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
std::uint64_t u64_at(const unsigned char* p) {
    return std::uint64_t{u32_at(p)} | std::uint64_t{u32_at(p + 4)} << 32;
}

}  // namespace

WavStream::WavStream(WavStream&& other) noexcept {
    *this = std::move(other);
}

WavStream& WavStream::operator=(WavStream&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        data_start_ = other.data_start_;
        frames_ = other.frames_;
        channels_ = other.channels_;
        bytes_per_sample_ = other.bytes_per_sample_;
        sample_rate_ = other.sample_rate_;
    }
    return *this;
}

WavStream::~WavStream() {
    if (fd_ >= 0) ::close(fd_);
}

Result<WavStream> open_wav_stream(const std::filesystem::path& path) {
    WavStream stream;
    // A FIFO named like a take would block here (and the exit that joins this thread).
    auto fd = decoding::open_plain_file(path);
    if (!fd) return std::unexpected(fd.error());
    stream.fd_ = *fd;
    unsigned char head[12];
    if (auto r = read_exact(stream.fd_, 0, head, sizeof head); !r)
        return std::unexpected(r.error());
    if ((std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        return fail("not a WAV");
    }

    bool have_fmt = false;
    bool have_ds64 = false;
    std::uint64_t ds64_data_size = 0;
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    std::uint64_t pos = 12;
    for (;;) {
        unsigned char chunk[8];
        if (auto r = read_exact(stream.fd_, pos, chunk, sizeof chunk); !r) {
            return std::unexpected(r.error());
        }
        const std::uint32_t size = u32_at(chunk + 4);
        const std::uint64_t body = pos + 8;
        if (std::memcmp(chunk, "ds64", 4) == 0) {
            // A shorter chunk would have us read the next chunk's bytes as sizes.
            if (size < 16) return fail("short ds64 chunk");
            unsigned char ds64[16];
            if (auto r = read_exact(stream.fd_, body, ds64, sizeof ds64); !r) {
                return std::unexpected(r.error());
            }
            ds64_data_size = u64_at(ds64 + 8);
            have_ds64 = true;
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) return fail("short fmt chunk");
            unsigned char fmt[16];
            if (auto r = read_exact(stream.fd_, body, fmt, sizeof fmt); !r) {
                return std::unexpected(r.error());
            }
            format = u16_at(fmt);
            channels = u16_at(fmt + 2);
            rate = u32_at(fmt + 4);
            bits = u16_at(fmt + 14);
            have_fmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt) return fail("no fmt chunk");
            if ((format != kFormatPcm && format != kFormatExtensible) ||
                (bits != 16 && bits != 24) || channels == 0) {
                return fail("not 16/24-bit PCM");
            }
            if (rate < kMinRate || rate > kMaxRate) {
                return fail("unsupported sample rate " + std::to_string(rate));
            }
            std::uint64_t data_size = size;
            if (size == kRf64Size) {
                if (!have_ds64) return fail("RF64 without ds64");
                data_size = ds64_data_size;
            }
            stream.data_start_ = body;
            stream.channels_ = channels;
            stream.bytes_per_sample_ = static_cast<std::uint16_t>(bits / 8);
            stream.sample_rate_ = rate;
            stream.frames_ = data_size / (std::uint64_t{channels} * stream.bytes_per_sample_);
            return stream;
        }
        pos = body + size + (size % 2);
    }
}

Result<std::vector<float>> read_frames(const WavStream& stream, std::uint64_t first,
                                       std::uint64_t count) {
    std::vector<float> out;
    if (first >= stream.frames_) return out;
    const std::uint64_t n = std::min(count, stream.frames_ - first);
    const std::uint64_t frame_bytes = std::uint64_t{stream.channels_} * stream.bytes_per_sample_;
    const std::uint64_t offset = stream.data_start_ + first * frame_bytes;
    const std::uint64_t bytes = n * frame_bytes;

    // A header may claim more than the file holds; refuse before allocating for it.
    struct stat st {};
    if (::fstat(stream.fd_, &st) != 0) return std::unexpected(lumbra_common::os_error(errno));
    if (offset + bytes > static_cast<std::uint64_t>(st.st_size))
        return std::unexpected(end_of_file());

    std::vector<unsigned char> raw(bytes);
    if (auto r = read_exact(stream.fd_, offset, raw.data(), raw.size()); !r) {
        return std::unexpected(r.error());
    }
    out.resize(n);
    const std::uint16_t ch = stream.channels_;
    const unsigned char* p = raw.data();
    if (stream.bytes_per_sample_ == 2) {
        const float scale = 1.0f / (32768.0f * ch);
        for (std::uint64_t i = 0; i < n; ++i) {
            std::int64_t sum = 0;
            for (std::uint16_t c = 0; c < ch; ++c, p += 2) {
                sum += static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
            }
            out[i] = static_cast<float>(sum) * scale;
        }
    } else {
        const float scale = 1.0f / (8388608.0f * ch);
        for (std::uint64_t i = 0; i < n; ++i) {
            std::int64_t sum = 0;
            for (std::uint16_t c = 0; c < ch; ++c, p += 3) {
                const std::uint32_t u =
                    std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
                sum += static_cast<std::int32_t>(u << 8) >> 8;
            }
            out[i] = static_cast<float>(sum) * scale;
        }
    }
    return out;
}

}  // namespace lumbra_engine::fingerprint
