#include "sync_fingerprint.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "lumbra_common/unique_fd.hpp"

extern "C" {
#include <blake3.h>
}

namespace lumbra_library {
namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::uint64_t kHeadOnlyLimit = 128 * 1024;

// One read request; a signal before any byte arrived is no answer, so it is asked again.
ssize_t read_once(int fd, std::uint8_t* buffer, std::size_t size, off_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, offset);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

lumbra_common::Result<std::string> content_fingerprint(const std::filesystem::path& path,
                                                       std::uint64_t size) {
    lumbra_common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(lumbra_common::os_error(errno));

    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    std::array<std::uint8_t, 8> size_le{};
    for (std::size_t i = 0; i < size_le.size(); ++i) {
        size_le[i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    blake3_hasher_update(&hasher, size_le.data(), size_le.size());

    std::vector<std::uint8_t> buffer(kPiece);
    const ssize_t head = read_once(fd.get(), buffer.data(), kPiece, 0);
    if (head < 0) return std::unexpected(lumbra_common::os_error(errno));
    blake3_hasher_update(&hasher, buffer.data(), static_cast<std::size_t>(head));
    if (size > kHeadOnlyLimit) {
        const ssize_t tail =
            read_once(fd.get(), buffer.data(), kPiece, static_cast<off_t>(size - kPiece));
        if (tail < 0) return std::unexpected(lumbra_common::os_error(errno));
        blake3_hasher_update(&hasher, buffer.data(), static_cast<std::size_t>(tail));
    }

    std::array<std::uint8_t, 16> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (std::uint8_t b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return text;
}

}  // namespace lumbra_library
