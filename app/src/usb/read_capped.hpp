#pragma once
// Reads a small regular file whole, or nothing: the stick's and the system's description files
// are read on the dispatcher thread, so their size is bounded.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace lumbra_app_lib::usb {

// The file's bytes when it is a regular file (a symbolic link is not followed) of at most `limit`
// bytes; none otherwise. Files that report no size (procfs) are read until their end.
std::optional<std::string> read_capped(const std::filesystem::path& path, std::size_t limit);

}  // namespace lumbra_app_lib::usb
