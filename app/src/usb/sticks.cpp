/*
 * Finds the USB sticks mounted for the current user and describes them for the page.
 * mounted_sticks reads the kernel's mount table, keeps file system roots directly under the user's
 * media folders whose sysfs path runs through a USB bus, and drops hidden and repeated mounts.
 * usb_sticks adds label, format, sizes and the last export's marker to each, while find_stick uses
 * the same list to decide whether a given path is a stick at all. System files are looked up below
 * roots.base, so a test can supply a tree of its own. Nothing is cached: each call reads the state
 * anew.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "lumbra_app_lib/usb_sticks.hpp"
#include "lumbra_common/text.hpp"
#include "lumbra_common/unique_fd.hpp"
#include "usb/read_capped.hpp"
#include "usb/stick_marker.hpp"

namespace lumbra_app_lib::usb {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMountinfoLimit = 16u << 20;
constexpr std::size_t kUdevLimit = 1u << 20;
constexpr std::size_t kMarkerLimit = 1u << 20;  // read every 2 s while the export sheet is open

using lumbra_common::split;

// Decimal digits with one leading "+"; none on anything else or on overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    // One sign is dropped here, and from_chars accepts none for an unsigned value, so "+5" gives 5
    // while "++5", "-5" and a lone "+" give none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A sysfs component such as "usb2": the device sits on a USB host controller's bus.
bool on_usb(const fs::path& device) {
    for (const auto& part : device) {
        const std::string name = part.string();
        // The length test matters: for a bare "usb" the digit check would run over an empty range
        // and succeed. A name such as "usbmisc" fails on its letters.
        if (name.size() > 3 && name.starts_with("usb") &&
            std::all_of(name.begin() + 3, name.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
    }
    return false;
}

// udev's "\x20" escapes in its *_ENC values.
std::string decode_udev(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // Needs the whole four characters: "MY\x20STICK" becomes "MY STICK", while "\x2" at the
        // end or "\x2g" is copied as it stands. The step of 3 plus the loop's own increment passes
        // the escape.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const auto [end, error] =
                std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16);
            if (error == std::errc() && end == text.data() + i + 4) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Reads udev's record of the block device, "b8:17" for major 8 and minor 17. A line
// "E:ID_FS_TYPE=vfat" gives the key ID_FS_TYPE; the split is at the first "=", so a value may
// contain more. Without a readable record the map is empty and describe uses its fallbacks.
std::map<std::string, std::string, std::less<>> udev_properties(const StickRoots& roots,
                                                                const Mount& mount) {
    std::map<std::string, std::string, std::less<>> out;
    const auto text =
        read_capped(roots.base / "run/udev/data" /
                        ("b" + std::to_string(mount.major) + ":" + std::to_string(mount.minor)),
                    kUdevLimit);
    if (!text) return out;
    for (std::string_view line : split(*text, '\n')) {
        if (!line.starts_with("E:")) continue;
        line.remove_prefix(2);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        out.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return out;
}

// A missing key and an empty value look alike to the caller; describe treats both as unknown.
std::string property(const std::map<std::string, std::string, std::less<>>& properties,
                     std::string_view key) {
    const auto found = properties.find(key);
    return found == properties.end() ? std::string() : found->second;
}

// The FAT type follows from the count of data clusters, which vfat reports as its blocks.
std::string fat_version(const struct statvfs& info) {
    // Both bounds are exclusive: 65,524 clusters still mean FAT16, and 65,525 mean FAT32.
    if (info.f_blocks < 4085) return "FAT12";
    if (info.f_blocks < 65525) return "FAT16";
    return "FAT32";
}

// The capacity of the whole disk, or 0 when it cannot be read. For a partition the sysfs parent
// directory is the disk.
std::uint64_t disk_bytes(const fs::path& sys_device) {
    std::error_code error;
    const fs::path disk =
        fs::exists(sys_device / "partition", error) ? sys_device.parent_path() : sys_device;
    // sysfs reports a size of one page for such a file, however short its text. With pages of 4096
    // bytes a lower limit would make read_capped refuse it.
    const auto text = read_capped(disk / "size", 4096);
    if (!text) return 0;
    std::string_view sectors(*text);
    while (!sectors.empty() && (sectors.back() == '\n' || sectors.back() == ' ')) {
        sectors.remove_suffix(1);
    }
    const auto count = parse_unsigned(sectors);
    // sysfs counts in units of 512 bytes whatever the device's own sector size: 31,260,672 sectors
    // are 16,005,464,064 bytes. The bound keeps the product from overflowing.
    return count && *count <= UINT64_MAX / 512 ? *count * 512 : 0;
}

Stick describe(const StickRoots& roots, const MountedStick& found) {
    const Mount& mount = found.mount;
    const fs::path root(mount.mount_point);
    const auto udev = udev_properties(roots, mount);
    Stick stick;
    std::string label = decode_udev(property(udev, "ID_FS_LABEL_ENC"));
    if (label.empty()) label = property(udev, "ID_FS_LABEL");
    // A stick without a label is named after its mount folder. Labels may hold arbitrary bytes,
    // hence the conversion to valid UTF-8; the path needs none, as mounted_sticks drops mount
    // points that are not valid.
    stick.name = lumbra_common::lossy_utf8(label.empty() ? root.filename().string() : label);
    stick.path = mount.mount_point;

    struct statvfs info {};
    const bool measured = ::statvfs(root.c_str(), &info) == 0;
    std::string type = property(udev, "ID_FS_TYPE");
    if (type.empty()) type = mount.fstype;
    std::string version = property(udev, "ID_FS_VERSION");
    if (type == "vfat" && version.empty() && measured) version = fat_version(info);
    stick.format = lumbra_common::lossy_utf8(format_text(type, version));
    // Derived from the text made by format_text, so a change to its wording can change this flag.
    stick.fat32 = stick.format.find("FAT32") != std::string::npos;

    const std::uint64_t total = measured ? std::uint64_t{info.f_blocks} * info.f_frsize : 0;
    // The larger of file system and disk, so a small partition still shows the stick's full
    // capacity. If one of the two cannot be read it is 0 and the other is used.
    stick.size = std::max(total, disk_bytes(found.sys_device));
    stick.free = measured ? std::uint64_t{info.f_bavail} * info.f_frsize : 0;

    // The marker is tested first because an export of this program also has a PIONEER folder.
    // `last` stays empty when the marker holds no complete record.
    if (has_entry(root, kMarker)) {
        stick.holds = "lumbra";
        stick.last = read_marker(root);
    } else {
        stick.holds = has_entry(root, "PIONEER") ? "rekordbox" : "empty";
    }
    return stick;
}

}  // namespace

StickRoots system_roots() {
    StickRoots roots;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // `entry` points into `buffer`, so the name is copied before both go. If the lookup fails no
    // name is set here, and with an empty one mounted_sticks returns nothing.
    if (getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        roots.user = found->pw_name;
    }
    return roots;
}

// Undoes the escapes the kernel uses in its mount table for characters such as the space that
// separates fields: "\040" is 4 * 8 = 32, a space. A backslash without three octal digits after it
// is kept.
std::string unescape_octal(std::string_view text) {
    const auto octal = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out.push_back(static_cast<char>(((text[i + 1] - '0') << 6) |
                                            ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<Mount> parse_mountinfo_line(std::string_view line) {
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    std::vector<std::string_view> fields;
    for (std::string_view field : split(line, ' ')) {
        if (!field.empty()) fields.push_back(field);
    }
    // Six fixed fields, the dash and three more make ten. The optional fields vary in number, so
    // type and source are located from the dash, and the search starts at index 6 so that a mount
    // point or root named "-" is not taken for it.
    if (fields.size() < 10) return std::nullopt;
    const auto dash = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
    if (dash == fields.end() || fields.end() - dash < 3) return std::nullopt;
    const auto numbers = split(fields[2], ':');
    if (numbers.size() != 2) return std::nullopt;
    Mount mount;
    const auto read = [](std::string_view text, unsigned& value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size() && !text.empty();
    };
    if (!read(numbers[0], mount.major) || !read(numbers[1], mount.minor)) return std::nullopt;
    mount.root = unescape_octal(fields[3]);
    mount.mount_point = unescape_octal(fields[4]);
    mount.fstype = unescape_octal(dash[1]);
    mount.source = unescape_octal(dash[2]);
    if (mount.mount_point.empty() || mount.mount_point.front() != '/') return std::nullopt;
    return mount;
}

std::vector<MountedStick> mounted_sticks(const StickRoots& roots) {
    // A slash in the name would make the media folders below point elsewhere in the tree.
    if (roots.user.empty() || roots.user.find('/') != std::string::npos) return {};
    const auto text = read_capped(roots.base / "proc/self/mountinfo", kMountinfoLimit);
    if (!text) return {};
    const fs::path base = roots.base.lexically_normal();
    const std::set<fs::path> media{base / "media" / roots.user,
                                   base / "run" / "media" / roots.user};
    std::vector<MountedStick> found;
    for (std::string_view line : split(*text, '\n')) {
        auto mount = parse_mountinfo_line(line);
        if (!mount || !lumbra_common::is_valid_utf8(mount->mount_point)) continue;
        // A bind mount of a folder inside the file system is not the stick's root.
        if (mount->root != "/") continue;
        const fs::path point(mount->mount_point);
        // Requires the mount to sit directly in a media folder. The comparison is on text, so a
        // path with ".." or a doubled slash is refused first.
        if (point.lexically_normal() != point || !media.contains(point.parent_path())) continue;
        std::error_code error;
        // The entry is a symbolic link named by device number; resolved, it is the device's full
        // sysfs path, whose components on_usb examines.
        const fs::path device =
            fs::canonical(roots.base / "sys/dev/block" /
                              (std::to_string(mount->major) + ":" + std::to_string(mount->minor)),
                          error);
        if (error || !on_usb(device)) continue;
        const fs::path disk =
            fs::exists(device / "partition", error) ? device.parent_path() : device;
        MountedStick stick;
        stick.device = makedev(mount->major, mount->minor);
        stick.sys_device = device;
        // A partition directory sdb1 lies inside sdb, so the drive becomes "/dev/sdb".
        stick.drive = "/dev/" + disk.filename().string();
        stick.mount = std::move(*mount);
        found.push_back(std::move(stick));
    }
    // A later mount on the same point hides the earlier one; a device mounted twice is one stick.
    std::vector<MountedStick> out;
    std::set<dev_t> devices;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const bool hidden =
            std::any_of(found.begin() + static_cast<std::ptrdiff_t>(i) + 1, found.end(),
                        [&](const MountedStick& later) {
                            return later.mount.mount_point == found[i].mount.mount_point;
                        });
        // The order of the tests matters: a hidden mount must not enter its device in the set, or
        // a visible mount of the same device further on would be dropped too. Moving found[i] out
        // is fine, as later rounds look only at elements after their own.
        if (hidden || !devices.insert(found[i].device).second) continue;
        out.push_back(std::move(found[i]));
    }
    return out;
}

std::optional<MountedStick> find_stick(const StickRoots& roots, std::string_view text) {
    // realpath stops at a NUL byte and would resolve a shorter path than the one given.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    char* resolved = ::realpath(std::string(text).c_str(), nullptr);
    if (!resolved) return std::nullopt;
    const std::string path(resolved);
    std::free(resolved);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    for (auto& stick : mounted_sticks(roots)) {
        // Only the mount point itself matches, not a folder inside the stick. A symbolic link to
        // it works, since the path was resolved first.
        if (stick.mount.mount_point == path) return std::move(stick);
    }
    return std::nullopt;
}

std::vector<Stick> usb_sticks(const StickRoots& roots) {
    std::vector<Stick> out;
    for (const auto& stick : mounted_sticks(roots)) out.push_back(describe(roots, stick));
    // Sticks with equal names keep the order of the mount table, so the list does not shuffle
    // between two reads.
    std::stable_sort(out.begin(), out.end(),
                     [](const Stick& a, const Stick& b) { return a.name < b.name; });
    return out;
}

std::optional<LastExport> parse_marker(std::string_view text) {
    LastExport last;
    for (std::string_view line : split(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The first ": " separates, so "top: Live: 2" has the key "top" and the value "Live: 2".
        // Lines without it, such as the marker's first one, are skipped.
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        const auto key = line.substr(0, colon);
        const auto value = line.substr(colon + 2);
        if (key == "date") {
            last.date = std::string(value);
        } else if (key == "tracks") {
            // A count that cannot be parsed becomes 0, and the rest of the record is kept.
            last.tracks = parse_unsigned(value).value_or(0);
        } else if (key == "top") {
            last.top.emplace_back(value);
        }
    }
    // The date decides whether there is a record: the short marker written at the start of an
    // export has none.
    if (last.date.empty()) return std::nullopt;
    return last;
}

std::optional<LastExport> read_marker(const fs::path& root) {
    const auto text = read_capped(root / kMarker, kMarkerLimit);
    // One invalid byte discards the whole marker, because its strings go into JSON unchanged.
    if (!text || !lumbra_common::is_valid_utf8(*text)) return std::nullopt;
    return parse_marker(*text);
}

// "vfat" with "FAT32" gives "MS-DOS FAT32", and without a version "MS-DOS FAT". Types not listed
// here are shown under their own name.
std::string format_text(std::string_view fstype, std::string_view version) {
    if (fstype == "vfat" || fstype == "msdos") {
        return "MS-DOS " + std::string(version.empty() ? "FAT" : version);
    }
    if (fstype == "exfat") return "ExFAT";
    return std::string(fstype);
}

Json to_json(const Stick& stick) {
    Json out = Json::object();
    out["name"] = stick.name;
    out["path"] = stick.path;
    out["format"] = stick.format;
    out["fat32"] = stick.fat32;
    out["size"] = stick.size;
    out["free"] = stick.free;
    out["holds"] = stick.holds;
    if (stick.last) {
        Json last = Json::object();
        last["date"] = stick.last->date;
        last["tracks"] = stick.last->tracks;
        last["top"] = stick.last->top;
        out["last"] = std::move(last);
    } else {
        // Written as null, so the key is present with or without a last export.
        out["last"] = nullptr;
    }
    return out;
}

}  // namespace lumbra_app_lib::usb
