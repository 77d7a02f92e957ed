#include <cstdlib>
#include <string>
#include <system_error>

#include "lumbra_app_lib/record.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_app_lib::record {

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

std::filesystem::path take_path(const std::filesystem::path& folder, std::string_view name) {
    // A NUL would cut the path short in every system call and name another file.
    std::string base(name);
    for (char& c : base) {
        if (c == '/' || c == ':' || c == '\0') c = '-';
    }
    // Any metadata that can be read, even of a dangling link, means the name is taken.
    auto taken = [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::symlink_status(path, error).type() !=
               std::filesystem::file_type::not_found;
    };
    std::filesystem::path path = folder / (base + ".wav");
    for (int n = 2; taken(path); ++n) path = folder / (base + " " + std::to_string(n) + ".wav");
    return path;
}

}  // namespace lumbra_app_lib::record
