#pragma once
// The marker an export of this program leaves at a stick's root, read by the discovery and
// written by the export run.

#include <sys/stat.h>

#include <filesystem>

namespace lumbra_app_lib::usb {

inline constexpr const char* kMarker = ".lumbra-export";

// Whether `root/name` exists, a dangling link included (it is not followed).
inline bool has_entry(const std::filesystem::path& root, const char* name) {
    struct stat info {};
    return ::lstat((root / name).c_str(), &info) == 0;
}

}  // namespace lumbra_app_lib::usb
