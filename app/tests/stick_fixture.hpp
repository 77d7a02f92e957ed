#pragma once
// Generated stand-ins for the system's description of mounted sticks: a tree with
// proc/self/mountinfo, sys/dev/block links into sys/devices, run/udev/data and the media folders,
// whose mount points are folders inside the tree.

#include <filesystem>
#include <fstream>
#include <string>

#include "app_test_support.hpp"
#include "lumbra_app_lib/usb_sticks.hpp"

namespace lumbra_app_lib::testing {

struct FixtureStick {
    std::string folder;             // the mount point's name in its media folder
    unsigned minor = 17;            // major 8; unique per device
    std::string media = "media/u";  // where it is mounted, relative to the tree
    bool usb = true;
    std::string fstype = "vfat";
    std::string udev = {};  // the udev data file's text; empty: no file
    std::string root = "/";
    std::uint64_t sectors = 0;  // the disk's size in 512-byte sectors
};

class StickTree {
  public:
    StickTree() { std::filesystem::create_directories(base() / "proc/self"); }

    const std::filesystem::path& base() const { return dir_.path(); }
    usb::StickRoots roots() const { return {base(), "u"}; }

    // Adds the stick's folder, its sysfs device, its udev data and its mountinfo line; returns
    // the mount point.
    std::filesystem::path add(const FixtureStick& stick) {
        namespace fs = std::filesystem;
        const fs::path point = base() / stick.media / stick.folder;
        fs::create_directories(point);
        const std::string number = "8:" + std::to_string(stick.minor);
        const std::string disk = "sd" + std::string(1, static_cast<char>('a' + stick.minor / 16));
        const std::string part = disk + std::to_string(stick.minor % 16);
        const fs::path host = stick.usb ? fs::path("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6")
                                        : fs::path("pci0000:00/0000:00:17.0/ata1/host0");
        const fs::path disk_dir =
            base() / "sys/devices" / host / ("m" + std::to_string(stick.minor)) / "block" / disk;
        fs::create_directories(disk_dir / part);
        std::ofstream(disk_dir / "size") << stick.sectors << "\n";
        std::ofstream(disk_dir / part / "partition") << "1\n";
        fs::create_directories(base() / "sys/dev/block");
        std::error_code ignored;
        fs::create_symlink(fs::relative(disk_dir / part, base() / "sys/dev/block"),
                           base() / "sys/dev/block" / number, ignored);
        if (!stick.udev.empty()) {
            fs::create_directories(base() / "run/udev/data");
            std::ofstream(base() / "run/udev/data" / ("b" + number)) << stick.udev;
        }
        line("1 1 " + number + " " + stick.root + " " + escape(point.string()) +
             " rw,relatime shared:1 - " + stick.fstype + " /dev/" + part + " rw");
        return point;
    }

    // One more mountinfo line, as given.
    void line(const std::string& text) {
        std::ofstream(base() / "proc/self/mountinfo", std::ios::app) << text << "\n";
    }

    static std::string escape(const std::string& path) {
        std::string out;
        for (char c : path) out += c == ' ' ? std::string("\\040") : std::string(1, c);
        return out;
    }

  private:
    TempDir dir_;
};

}  // namespace lumbra_app_lib::testing
