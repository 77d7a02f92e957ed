/*
 * Reads a file through one descriptor, checking its kind and size on that descriptor, so that the
 * file checked is the file read.
 */
#include "usb/read_capped.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lumbra_common/unique_fd.hpp"

namespace lumbra_app_lib::usb {

std::optional<std::string> read_capped(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: a FIFO planted under the name must not block the caller.
    const lumbra_common::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
        // Checked again while reading, because a file can grow or report size 0. The limit is
        // inclusive: with 4096, a file of 4096 bytes passes and one of 4097 gives none.
        if (out.size() > limit) return std::nullopt;
    }
    return out;
}

}  // namespace lumbra_app_lib::usb
