// Stick discovery over generated trees: which mounts are listed, how each is described, and the
// marker file's summary.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>

#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/usb_sticks.hpp"
#include "stick_fixture.hpp"

namespace lumbra_app_lib {
namespace {

namespace fs = std::filesystem;
using testing::FixtureStick;
using testing::StickTree;
using usb::LastExport;

// Put on an internal disk below, so the file system is fine and only the missing USB link keeps it
// off the list.
constexpr const char* kFat32 = "E:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT32\n";

// Binary mode writes the bytes as given, which the marker tests need for invalid UTF-8 and exact
// sizes. The parent folder must exist.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Builds one tree that holds sticks to list and near misses, each failing on one point, then
// compares the whole list and its order.
TEST(UsbSticks, OnlyUsbMountsInTheMediaFoldersAreListedAndDescribed) {
    StickTree tree;
    // Listed, in this mountinfo order.
    const auto fat = tree.add({.folder = "FATSTICK",
                               .minor = 17,
                               .udev = "E:ID_FS_LABEL=MY_STICK\nE:ID_FS_LABEL_ENC=MY\\x20STICK\n"
                                       "E:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT32\n",
                               .sectors = 1u << 30});
    // The second place where media folders are found: run/media followed by the user.
    const auto ex = tree.add({.folder = "EX",
                              .minor = 33,
                              .media = "run/media/u",
                              .fstype = "exfat",
                              .udev = "E:ID_FS_LABEL=Zed\nE:ID_FS_TYPE=exfat\n"});
    // No udev data at all, and a folder name with a blank, which mountinfo writes as an escape.
    const auto spaced = tree.add({.folder = "two words", .minor = 49, .fstype = "ext4"});
    const auto same_a = tree.add(
        {.folder = "same1", .minor = 65, .fstype = "ext4", .udev = "E:ID_FS_LABEL=Same\n"});
    const auto same_b = tree.add(
        {.folder = "same2", .minor = 81, .fstype = "ext4", .udev = "E:ID_FS_LABEL=Same\n"});
    // Not listed.
    tree.add({.folder = "INTERNAL", .minor = 97, .usb = false, .udev = kFat32});
    // A USB device, but mounted outside the media folders.
    tree.add({.folder = "OUTSIDE", .minor = 113, .media = "mnt"});
    tree.add({.folder = "OTHERUSER", .minor = 129, .media = "media/v"});
    // One level too deep: a stick has to be mounted directly in the user's media folder.
    tree.add({.folder = "deeper/STICK", .minor = 145});
    // A bind of a folder inside the FAT stick: not the stick's root.
    fs::create_directories(tree.base() / "media/u/SUBFOLDER");
    // The device is the FAT stick's 8:17, but the root field is /music, so the mount shows only a
    // part of it.
    tree.line("3 1 8:17 /music " + (tree.base() / "media/u/SUBFOLDER").string() +
              " rw - vfat /dev/sdb1 rw");
    tree.line("garbage that is no mountinfo line");
    // The minor number is no number, so the line is skipped and the lines after it are still read.
    tree.line("1 1 8:x / " + (tree.base() / "media/u/BADNUMBER").string() + " rw - vfat /dev/x rw");
    // A device whose only media mount point is not UTF-8 (its other mount is outside).
    tree.add({.folder = "ELSEWHERE", .minor = 161, .media = "mnt"});
    fs::create_directories(tree.base() / "media/u/BAD\xff");
    // The device itself is known from the tree, so only the invalid byte in the mount point rules
    // it out.
    tree.line("1 1 8:161 / " + (tree.base() / "media/u/BAD\xff").string() + " rw - vfat /dev/x rw");
    // The FAT stick bound a second time, whole: one stick still.
    tree.line("2 1 8:17 / " + (tree.base() / "media/u/FATAGAIN").string() +
              " rw - vfat /dev/sdb1 rw");
    fs::create_directories(tree.base() / "media/u/FATAGAIN");

    // What each holds.
    write_file(fat / ".lumbra-export",
               "Written by tavik. Exporting again rewrites PIONEER/.\ndate: 2026-03-01\n"
               "tracks: 7\ntop: Sets\ntop: Crate\n");
    // With a marker beside it, the PIONEER folder counts as "lumbra"; without one, as on the next
    // stick, as "rekordbox".
    fs::create_directories(fat / "PIONEER");
    fs::create_directories(ex / "PIONEER");
    // The first line alone is enough to say whose export it is, but it has no date, so `last`
    // stays empty.
    write_file(same_a / ".lumbra-export", "Written by tavik. Exporting again rewrites PIONEER/.\n");

    const auto sticks = usb::usb_sticks(tree.roots());
    struct Expected {
        std::string name;
        fs::path path;
        std::string format;
        bool fat32;
        std::string holds;
        bool last;
    };
    // Sorted by name in byte order, so capitals come before small letters and "Zed" precedes "two
    // words". "MY STICK" shows that the encoded label with its \x20 is preferred to the plain one
    // with an underscore.
    const Expected expected[] = {
        {"MY STICK", fat, "MS-DOS FAT32", true, "lumbra", true},
        {"Same", same_a, "ext4", false, "lumbra", false},  // equal names keep mountinfo order
        {"Same", same_b, "ext4", false, "empty", false},
        {"Zed", ex, "ExFAT", false, "rekordbox", false},
        {"two words", spaced, "ext4", false, "empty", false},  // no udev data: the folder's name
    };
    // Fatal, because the loop below uses one index for both lists. The list is turned into text
    // only when the sizes differ.
    ASSERT_EQ(sticks.size(), std::size(expected)) << json_text([&] {
        Json all = Json::array();
        for (const auto& s : sticks) all.push_back(usb::to_json(s));
        return all;
    }());
    for (std::size_t i = 0; i < sticks.size(); ++i) {
        const auto& got = sticks[i];
        const auto& want = expected[i];
        EXPECT_EQ(got.name, want.name) << i;
        EXPECT_EQ(got.path, want.path.string()) << i;
        if (!want.format.empty()) {
            EXPECT_EQ(got.format, want.format) << i;
        }
        EXPECT_EQ(got.fat32, want.fat32) << i;
        EXPECT_EQ(got.holds, want.holds) << i;
        EXPECT_EQ(got.last.has_value(), want.last) << i;
    }
    EXPECT_EQ(sticks[0].last->date, "2026-03-01");
    EXPECT_EQ(sticks[0].last->tracks, 7u);
    EXPECT_EQ(sticks[0].last->top, (std::vector<std::string>{"Sets", "Crate"}));

    // Sizes: the disk's when it is larger than the file system's; free space as statvfs says.
    struct statvfs info {};
    // The fixture's sticks are folders on one file system, so this one reading also serves for the
    // others.
    ASSERT_EQ(statvfs(fat.c_str(), &info), 0);
    // 2^30 sectors of 512 bytes are 512 GiB, so the disk's size decides unless the file system
    // below the test folder is larger still.
    EXPECT_EQ(
        sticks[0].size,
        std::max<std::uint64_t>((1ull << 30) * 512, std::uint64_t{info.f_blocks} * info.f_frsize));
    // No sector count was given for this stick, so the file system's own size is reported.
    EXPECT_EQ(sticks[1].size, std::uint64_t{info.f_blocks} * info.f_frsize);
    EXPECT_GT(sticks[0].free, 0u);
    EXPECT_LE(sticks[0].free, sticks[0].size);

    // The mount point with a space is found by its unescaped path.
    EXPECT_TRUE(usb::find_stick(tree.roots(), spaced.string()));
}

TEST(UsbSticks, NoListWithoutMountinfoOrUser) {
    StickTree tree;
    tree.add({.folder = "S"});
    // An empty user name gives no media folder to look in.
    EXPECT_EQ(usb::usb_sticks({tree.base(), ""}).size(), 0u);
    // The base folder doesn't exist, so there is no mountinfo to read; the result is an empty
    // list, not an error.
    EXPECT_EQ(usb::usb_sticks({tree.base() / "nowhere", "u"}).size(), 0u);
    // The cross-check: the same tree does list its stick when both are given.
    EXPECT_EQ(usb::usb_sticks(tree.roots()).size(), 1u);
}

TEST(UsbSticks, StickTextResolvesToAListedMountPointOrNothing) {
    StickTree tree;
    const auto stick = tree.add({.folder = "STICK"});
    fs::create_directories(stick / "inside");
    fs::create_directories(tree.base() / "home");
    fs::create_symlink(stick / "inside", tree.base() / "link-inside");
    fs::create_symlink(stick, tree.base() / "link-stick");
    // The text is resolved first and must then equal a listed mount point, so "..", a trailing
    // slash and a link to the stick itself are accepted. The text with a null byte is built with
    // its length, 7, as a plain literal would end at "STICK".
    const struct {
        std::string text;
        bool found;
    } cases[] = {
        {stick.string(), true},
        {stick.string() + "/", true},
        {stick.string() + "/inside/..", true},
        {(tree.base() / "link-stick").string(), true},  // resolves to the mount point itself
        {stick.string() + "/../../home", false},
        {(stick / "inside").string(), false},
        {(tree.base() / "link-inside").string(), false},
        {(tree.base() / "home").string(), false},
        {(tree.base() / "media/u/NOTHERE").string(), false},
        {"", false},
        {std::string("STICK\0x", 7), false},
        {"media/u/STICK", false},  // relative: the working folder is elsewhere
    };
    for (const auto& c : cases) {
        const auto found = usb::find_stick(tree.roots(), c.text);
        EXPECT_EQ(found.has_value(), c.found) << c.text;
        if (found) {
            // Whatever spelling was given, the answer holds the mount point as it is listed.
            EXPECT_EQ(found->mount.mount_point, stick.string());
        }
    }
}

TEST(UsbSticks, MountinfoLinesAreReadWithTheirEscapes) {
    // Escapes are three octal digits: \040 is 32, a blank, and \134 is 92, a backslash. Between
    // the options and the lone "-" stand any number of optional fields, here none, one or two, so
    // the type can only be found by looking for the dash.
    const struct {
        std::string line;
        bool parses;
        std::string point, fstype, source, root;
    } cases[] = {
        {"36 35 8:17 / /media/u/MY\\040STICK rw,nosuid shared:1 - vfat /dev/sdb1 rw,uid=1000", true,
         "/media/u/MY STICK", "vfat", "/dev/sdb1", "/"},
        {"36 35 8:17 /a\\134b /media/u/x rw master:2 shared:3 - ext4 /dev/sdb1 rw", true,
         "/media/u/x", "ext4", "/dev/sdb1", "/a\\b"},
        {"36 35 8:17 / /media/u/x rw - fuseblk /dev/sdb1 rw", true, "/media/u/x", "fuseblk",
         "/dev/sdb1", "/"},
        {"36 35 8:17 / /media/u/\\04x rw - vfat /dev/sdb1 rw", true, "/media/u/\\04x", "vfat",
         "/dev/sdb1", "/"},  // not a whole escape: kept as it is
        {"36 35 8:17 / /media/u/x rw vfat /dev/sdb1 rw", false, "", "", "", ""},  // no "-"
        {"36 35 8:17 / /media/u/x rw - vfat", false, "", "", "", ""},
        {"36 35 817 / /media/u/x rw - vfat /dev/sdb1 rw", false, "", "", "", ""},
        {"36 35 8:17 / relative rw - vfat /dev/sdb1 rw", false, "", "", "", ""},
        {"", false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto mount = usb::parse_mountinfo_line(c.line);
        ASSERT_EQ(mount.has_value(), c.parses) << c.line;
        // A line that was rightly refused has no fields to compare.
        if (!mount) continue;
        // Each line that parses uses 8:17.
        EXPECT_EQ(mount->major, 8u);
        EXPECT_EQ(mount->minor, 17u);
        EXPECT_EQ(mount->mount_point, c.point);
        EXPECT_EQ(mount->fstype, c.fstype);
        EXPECT_EQ(mount->source, c.source);
        EXPECT_EQ(mount->root, c.root);
    }
}

TEST(UsbSticks, FormatTexts) {
    const struct {
        const char* fstype;
        const char* version;
        const char* text;
    } cases[] = {
        {"vfat", "FAT32", "MS-DOS FAT32"}, {"vfat", "FAT16", "MS-DOS FAT16"},
        {"vfat", "", "MS-DOS FAT"},        {"exfat", "1.0", "ExFAT"},
        {"ext4", "1.0", "ext4"},           {"ntfs", "", "ntfs"},
    };
    // The version shows only for vfat. Other types ignore it, and apart from exfat they appear
    // under their own name.
    for (const auto& c : cases) EXPECT_EQ(usb::format_text(c.fstype, c.version), c.text);
}

TEST(UsbSticks, MarkerSummaries) {
    const std::string head = "Written by tavik. Exporting again rewrites PIONEER/.\n";
    // The date decides whether there is a summary at all, and a repeated date takes the last
    // value. A count that is no number, negative or too large for 64 bits becomes 0 without losing
    // the rest. Lines split at the first ": ", so "top: A: B" gives "A: B". Line ends may be CRLF,
    // and unknown keys are passed over.
    const struct {
        std::string text;
        std::optional<LastExport> last;
    } cases[] = {
        {head, std::nullopt},
        {head + "tracks: 3\ntop: A\n", std::nullopt},  // no date
        {head + "date: 2026-01-02\ntracks: +12\n", LastExport{"2026-01-02", 12, {}}},
        {head + "date: 2026-01-02\ntracks: x\n", LastExport{"2026-01-02", 0, {}}},
        {head + "date: 2026-01-02\ntracks: -1\n", LastExport{"2026-01-02", 0, {}}},
        {head + "date: 2026-01-02\ntracks: 99999999999999999999\n",
         LastExport{"2026-01-02", 0, {}}},
        {head + "date: 2026-01-02\ndate: 2026-02-03\ntracks: 5\n", LastExport{"2026-02-03", 5, {}}},
        {head + "date: 2026-01-02\r\ntracks: 4\r\ntop: Sets\r\ntop: A: B\r\n",
         LastExport{"2026-01-02", 4, {"Sets", "A: B"}}},
        {"date:2026-01-02\ndate: \n", std::nullopt},  // no ": ", then an empty date
        {"top: x\ndate: d\nother: y", LastExport{"d", 0, {"x"}}},
    };
    for (const auto& c : cases) {
        const auto got = usb::parse_marker(c.text);
        // Fatal, so that the comparisons below never look into an empty value.
        ASSERT_EQ(got.has_value(), c.last.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->date, c.last->date) << c.text;
        EXPECT_EQ(got->tracks, c.last->tracks) << c.text;
        EXPECT_EQ(got->top, c.last->top) << c.text;
    }
}

TEST(UsbSticks, MarkerFilesThatAreTooBigOrNotTextGiveNothing) {
    testing::TempDir dir;
    // Valid by itself, so each refusal below comes from the size, the encoding or the kind of
    // file.
    const std::string good = "date: 2026-01-02\ntracks: 1\n";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool read;
    } cases[] = {
        {"plain", [&](const fs::path& m) { write_file(m, good); }, true},
        {"1 MiB exactly",
         [&](const fs::path& m) {
             // Padded with newlines to exactly 1048576 bytes, the largest size the table shows to
             // be accepted; the 10 MB file is refused.
             write_file(m, good + std::string((1u << 20) - good.size(), '\n'));
         },
         true},
        {"10 MB", [&](const fs::path& m) { write_file(m, good + std::string(10'000'000, 'x')); },
         false},
        {"not UTF-8", [&](const fs::path& m) { write_file(m, good + "top: \xff\n"); }, false},
        {"a folder", [&](const fs::path& m) { fs::create_directories(m); }, false},
        {"a FIFO", [&](const fs::path& m) { ASSERT_EQ(mkfifo(m.c_str(), 0644), 0); }, false},
        {"a link",
         [&](const fs::path& m) {
             // The target is a good marker, so the link alone is the reason for refusing it.
             write_file(m.parent_path() / "real", good);
             fs::create_symlink(m.parent_path() / "real", m);
         },
         false},
        {"none", [](const fs::path&) {}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A folder for each case, as some of them leave things that can't be overwritten, such as
        // a folder or a FIFO.
        const fs::path root = dir.path() / std::to_string(n++);
        fs::create_directories(root);
        c.make(root / ".lumbra-export");
        // For the FIFO, returning at all is part of the check: opening one for reading normally
        // blocks until a writer comes.
        EXPECT_EQ(usb::read_marker(root).has_value(), c.read) << c.what;
    }
}

TEST(UsbSticks, JsonForm) {
    // The quotes in the name test the escaping, and both sizes are beyond 32 bits, so a narrower
    // number would show.
    usb::Stick stick{"A \"b\"",   "/media/u/A", "MS-DOS FAT32", true,
                     16000000000, 15000000000,  "empty",        std::nullopt};
    EXPECT_EQ(json_text(usb::to_json(stick)),
              R"({"name":"A \"b\"","path":"/media/u/A","format":"MS-DOS FAT32","fat32":true,)"
              R"("size":16000000000,"free":15000000000,"holds":"empty","last":null})");
    // The same stick again with an export on it: `last` turns from null into an object and the
    // other fields stay as they were.
    stick.holds = "lumbra";
    stick.last = LastExport{"2026-01-02", 3, {"Sets", "Tags"}};
    EXPECT_EQ(json_text(usb::to_json(stick)),
              R"({"name":"A \"b\"","path":"/media/u/A","format":"MS-DOS FAT32","fat32":true,)"
              R"("size":16000000000,"free":15000000000,"holds":"lumbra",)"
              R"("last":{"date":"2026-01-02","tracks":3,"top":["Sets","Tags"]}})");
}

}  // namespace
}  // namespace lumbra_app_lib
