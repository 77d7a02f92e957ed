#pragma once
// Stick discovery: the USB volumes mounted in the user's media folders ("/media/$USER" and
// "/run/media/$USER"), read in process from mountinfo, sysfs, udev's data and statvfs, and what
// each holds.
//
// Every function takes its roots as a value, so tests pass fixture trees. Threading: none of its
// own; each call reads the files on the caller's thread and returns plain values.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumbra_app_lib/json.hpp"

namespace lumbra_app_lib::usb {

// The summary of the last export, as the marker file records it.
struct LastExport {
    std::string date;  // YYYY-MM-DD, as written
    std::uint64_t tracks = 0;
    std::vector<std::string> top;  // top-level node names, in file order
};

// One mounted USB volume offered for export.
struct Stick {
    std::string name;    // the file-system label, else the mount folder's name
    std::string path;    // the mount point
    std::string format;  // "MS-DOS FAT32", "MS-DOS FAT16", "ExFAT" or the file-system type
    bool fat32 = false;  // `format` contains "FAT32"
    std::uint64_t size = 0;
    std::uint64_t free = 0;  // bytes available to the user
    std::string holds;       // "lumbra", "rekordbox" or "empty"
    std::optional<LastExport> last;
};

// Where discovery reads: `base` stands for the system's "/" (proc/self/mountinfo, sys/,
// run/udev/data/, media/{user}/, run/media/{user}/ beneath it). In a fixture tree the mount
// points are absolute paths of folders inside the tree.
struct StickRoots {
    std::filesystem::path base = "/";
    std::string user;
};

// "/" and the name of the real user id's account.
StickRoots system_roots();

// One line of mountinfo, its escapes undone.
struct Mount {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;  // the folder of the file system mounted here ("/" for the whole of it)
    std::string mount_point;
    std::string fstype;
    std::string source;  // "/dev/sdb1"
};

// None for a line that does not have mountinfo's shape.
std::optional<Mount> parse_mountinfo_line(std::string_view line);
// Undoes the octal escapes ("\040" a space) mountinfo writes for white space and backslashes.
std::string unescape_octal(std::string_view text);

// A listed stick with what eject needs to know of its device.
struct MountedStick {
    Mount mount;
    dev_t device = 0;
    std::filesystem::path sys_device;  // the resolved sysfs folder of the block device
    std::string drive;                 // the whole disk's device node, "/dev/sdb"
};

// The USB mounts in the media folders, one per mount point and per device, in mountinfo order.
std::vector<MountedStick> mounted_sticks(const StickRoots& roots);

// The listed stick whose mount point `text` resolves to (symbolic links and ".." resolved), if
// any.
std::optional<MountedStick> find_stick(const StickRoots& roots, std::string_view text);

// The page's list: every mounted stick described, sorted by name bytes (stable). Never fails.
std::vector<Stick> usb_sticks(const StickRoots& roots);

// The marker file at `root`, read when it is a regular file of at most 1 MiB of UTF-8 text.
std::optional<LastExport> read_marker(const std::filesystem::path& root);
std::optional<LastExport> parse_marker(std::string_view text);

// The format text for a file-system type and, for FAT, its version ("FAT32").
std::string format_text(std::string_view fstype, std::string_view version);

// {"name", "path", "format", "fat32", "size", "free", "holds", "last"}; "last" null or
// {"date", "tracks", "top"}.
Json to_json(const Stick& stick);

}  // namespace lumbra_app_lib::usb
