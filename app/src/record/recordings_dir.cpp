#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <system_error>

#include "lumbra_app_lib/record.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_app_lib::record {
namespace {

// The longest file name the usual Linux file systems take, in bytes.
constexpr std::size_t kLongestName = NAME_MAX;

// `text` cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string_view cut_at_character(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The file name `base` + `suffix` + ".wav", `base` shortened so that the whole name fits.
std::string take_name(std::string_view base, std::string_view suffix) {
    const std::string_view extension = ".wav";
    const std::size_t room = kLongestName - suffix.size() - extension.size();
    std::string name(cut_at_character(base, room));
    name += suffix;
    name += extension;
    return name;
}

}  // namespace

lumbra_common::Result<std::filesystem::path> recordings_dir() {
    const char* home = std::getenv("HOME");
    if (!home) return lumbra_common::fail("environment variable not found");
    if (!lumbra_common::is_valid_utf8(home))
        return lumbra_common::fail("environment variable was not valid unicode");
    const std::filesystem::path music = std::filesystem::path(home) / "Music";
    std::error_code error;
    if (std::filesystem::is_directory(music / "Lumbra Recordings", error))
        return music / "Lumbra Recordings";
    return music / "tavik Recordings";
}

std::uint16_t first_channel(std::uint16_t pair) {
    const std::uint32_t first = std::uint32_t{pair} * 2;
    return first > 0xFFFF ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(first);
}

lumbra_common::Result<std::filesystem::path> take_path(const std::filesystem::path& folder,
                                                       std::string_view name) {
    // A NUL would cut the path short in every system call and name another file.
    std::string base(name);
    for (char& c : base) {
        if (c == '/' || c == ':' || c == '\0') c = '-';
    }
    for (unsigned n = 1;; ++n) {
        const std::filesystem::path path =
            folder / take_name(base, n == 1 ? std::string() : " " + std::to_string(n));
        // Any metadata that can be read, even of a dangling link, means the name is taken. Only
        // a name that does not exist is free: any other failure (no access, a folder that is a
        // file) would fail the same way for every number.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) continue;
        if (errno == ENOENT) return path;
        // The page is told the top-level message alone, so the system's reason goes into it.
        return lumbra_common::fail("cannot name the take " + lumbra_common::path_text(path) + ": " +
                                   lumbra_common::os_error(errno).message());
    }
}

}  // namespace lumbra_app_lib::record
