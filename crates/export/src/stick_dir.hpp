#pragma once
// File operations on a stick, each resolved beneath a descriptor of its root and never through a
// symbolic link: a link planted as "PIONEER", "Contents" or deeper fails the operation instead of
// leading the writes elsewhere. Errors name the stick path ("copy /Contents/a.mp3: ...").
// One writer thread uses a StickDir and the descriptors it hands out.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "lumbra_common/error.hpp"
#include "lumbra_common/unique_fd.hpp"

namespace lumbra_export::usb {

using lumbra_common::Result;
using lumbra_common::UniqueFd;

// Suffix of a file being written beside its target, renamed over it once whole.
inline constexpr std::string_view kPartSuffix = ".lumbra-part";

// For tests: called before each operation with its verb ("create folder", "write", "sync",
// "rename", "copy", "link", "remove", and "openat2", where ENOSYS takes the per-component
// fallback) and stick path; a non-zero errno fails the operation with it. Honoured only when
// LUMBRA_TEST_STICK_FAULTS was set when the process started.
using FaultHook = std::function<int(std::string_view verb, std::string_view stick_path)>;
void set_fault_hook(FaultHook hook);

// A folder on the stick: its descriptor and its stick path ("/PIONEER/rekordbox", "" for the root).
struct StickFolder {
    UniqueFd fd;
    std::string path;

    std::string child(std::string_view name) const { return path + "/" + std::string(name); }
};

// The stick's root folder.
Result<StickFolder> open_root(const std::filesystem::path& root);

// The folder `relative` ("PIONEER/rekordbox") beneath `base`, made with its missing parents
// (mode 0777) when `create`; none when it is absent and not created.
Result<std::optional<StickFolder>> open_folder(const StickFolder& base, std::string_view relative,
                                               bool create);

// The entry `name` in `folder` without following a link; none when absent.
Result<std::optional<struct stat>> stat_entry(const StickFolder& folder, std::string_view name);

// Writes `bytes` to `name` through its part file and a rename; with `durable`, the file is synced
// before the rename and the folder after it.
Result<void> write_file(const StickFolder& folder, std::string_view name,
                        std::span<const std::uint8_t> bytes, bool durable);

// Makes `name`'s part file from `source`: a hard link when `link` and linking works, otherwise a
// copy in large chunks, stopping with "export stopped" between chunks. A failure removes the part.
Result<void> make_part(const StickFolder& folder, std::string_view name, const std::string& source,
                       bool link, std::stop_token stop);

// Renames `name`'s part file over `name`.
Result<void> place_part(const StickFolder& folder, std::string_view name);

// Removes `name`'s part file, if any; failures are ignored.
void discard_part(const StickFolder& folder, std::string_view name);

// Removes the regular file `name`; none other is touched.
Result<void> remove_file(const StickFolder& folder, std::string_view name);

// Removes the folder `name` in `folder` when it is empty; anything else leaves it, silently.
void remove_empty_folder(const StickFolder& folder, std::string_view name);

// Opens `name` for appending (created when absent).
Result<UniqueFd> open_append(const StickFolder& folder, std::string_view name);
Result<void> append(int fd, std::string_view stick_path, std::string_view text);

// Reads at most `limit` bytes of `name`; none when absent.
Result<std::optional<std::string>> read_small(const StickFolder& folder, std::string_view name,
                                              std::size_t limit);

// Flushes the whole file system holding `folder`.
Result<void> sync_all(const StickFolder& folder);

}  // namespace lumbra_export::usb
