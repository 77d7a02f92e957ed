// MPEG audio frame headers, as far as the probe needs them.
//
// ID3v2 tag header:
//   OFFSET  SIZE  VALUE
//   0       3     "ID3"
//   3       2     version
//   5       u8    flags; 0x10: a 10-byte footer follows the tag
//   6       4     tag size without header and footer, 7 low bits of each byte, byte 6 first
//
// Frame header (bits of bytes 0-2):
//   byte 0          0xFF (sync)
//   byte 1  7-5     111 (sync)
//           4-3     version v: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
//           2-1     layer: 01 for Layer III
//   byte 2  7-4     bit-rate index, 1-14
//           3-2     sample-rate index, 0-2
//           1       padding
//
// Frame length = coefficient × kbit/s / Hz + padding, coefficient 144000 for MPEG-1 and 72000
// otherwise.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include "lumbra_common/unique_fd.hpp"
#include "lumbra_export/mp3.hpp"

namespace lumbra_export::mp3 {
namespace {

constexpr std::size_t kTagHeader = 10;
constexpr std::uint8_t kFooterFlag = 0x10;
constexpr int kMpeg1 = 3, kMpeg2 = 2, kReserved = 1;
constexpr int kLayer3Bits = 2;

constexpr std::array<std::uint32_t, 3> kRates = {44100, 48000, 32000};
// By bit-rate index 1-14 (index 0 unused).
constexpr std::array<std::uint32_t, 15> kMpeg1Rates = {0,   32,  40,  48,  56,  64,  80, 96,
                                                       112, 128, 160, 192, 224, 256, 320};
constexpr std::array<std::uint32_t, 15> kMpeg2Rates = {0,  8,  16, 24,  32,  40,  48, 56,
                                                       64, 80, 96, 112, 128, 144, 160};

bool starts_with_tag(std::span<const std::uint8_t> b) {
    return b.size() >= 3 && b[0] == 'I' && b[1] == 'D' && b[2] == '3';
}

// Bytes from the file's start to its audio: the tag header, the tag and its footer.
std::size_t tag_skip(std::span<const std::uint8_t> b) {
    const std::size_t size = std::size_t{b[6] & 0x7Fu} << 21 | std::size_t{b[7] & 0x7Fu} << 14 |
                             std::size_t{b[8] & 0x7Fu} << 7 | std::size_t{b[9] & 0x7Fu};
    return kTagHeader + size + ((b[5] & kFooterFlag) != 0 ? kTagHeader : 0);
}

bool is_sync(std::uint8_t b0, std::uint8_t b1) {
    return b0 == 0xFF && b1 >= 0xE0;
}

bool contains(std::span<const std::uint8_t> frame, std::string_view word) {
    return std::search(frame.begin(), frame.end(), word.begin(), word.end()) != frame.end();
}

// Reads until `want` bytes, the end of the file or an error; a read that would block is an
// error. Returns the bytes read or -1.
long read_up_to(int fd, std::uint8_t* into, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, into + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

}  // namespace

std::optional<Mp3Info> parse(std::span<const std::uint8_t> b) {
    const std::size_t len = b.size();
    std::size_t off = 0;
    if (len > 9 && starts_with_tag(b)) {
        off = tag_skip(b);
        if (len < off + 4) return std::nullopt;
    } else if (len < 4) {
        return std::nullopt;
    }
    for (; off + 4 <= len; ++off) {
        if (!is_sync(b[off], b[off + 1])) continue;
        const int version = (b[off + 1] >> 3) & 3;
        const int bitrate_index = b[off + 2] >> 4;
        const int rate_index = (b[off + 2] >> 2) & 3;
        if (version == kReserved || (b[off + 1] & 6) != kLayer3Bits || bitrate_index < 1 ||
            bitrate_index > 14 || rate_index == 3) {
            continue;
        }
        const bool mpeg1 = version == kMpeg1;
        const std::uint32_t rate = kRates[rate_index] >> (mpeg1 ? 0 : version == kMpeg2 ? 1 : 2);
        const std::uint32_t bitrate = (mpeg1 ? kMpeg1Rates : kMpeg2Rates)[bitrate_index];
        const std::size_t length =
            (mpeg1 ? 144000u : 72000u) * bitrate / rate + ((b[off + 2] >> 1) & 1);
        const std::size_t next = off + (length < 5 ? 4 : length);
        if (next + 2 <= len && !is_sync(b[next], b[next + 1])) continue;
        const auto frame = b.subspan(off, std::min(next, len) - off);
        return Mp3Info{rate, bitrate, contains(frame, "Xing") || contains(frame, "VBRI")};
    }
    return std::nullopt;
}

std::optional<Mp3Info> probe(const std::filesystem::path& path) {
    lumbra_common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    std::array<std::uint8_t, kTagHeader> head{};
    if (read_up_to(fd.get(), head.data(), head.size()) != static_cast<long>(head.size())) {
        return std::nullopt;
    }
    const std::size_t skip = starts_with_tag(head) ? tag_skip(head) : 0;
    if (::lseek(fd.get(), static_cast<off_t>(skip), SEEK_SET) < 0) return std::nullopt;
    std::vector<std::uint8_t> audio(kHeadBytes);
    const long got = read_up_to(fd.get(), audio.data(), audio.size());
    if (got < 0) return std::nullopt;
    audio.resize(static_cast<std::size_t>(got));
    return parse(audio);
}

}  // namespace lumbra_export::mp3
