// The reader is a real check: images broken on purpose are reported, each with its fault.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumbra_export/pdb.hpp"
#include "reader.hpp"

namespace lumbra_export::pdb {
namespace {

using namespace test;

// The small database of the fixtures, laid out as in tests/fixtures/small.hex: the track's data
// page is page 2, the playlist tree's data page 16, the track row starts at 0x2028.
Database small() {
    Database db;
    db.date = "2026-12-16";
    TrackRow t;
    t.id = 1;
    // The literal is split because c is a hex digit and would be taken into the escape before it.
    t.title =
        "N\xC3\xA4"
        "chte";
    t.path =
        "/Contents/\xC3\x81na/UnknownAlbum/N\xC3\xA4"
        "chte.mp3";
    db.tracks.push_back(t);
    db.artists[1] = "\xC3\x81na";
    db.playlists.push_back({"Sets", 1, 0, 0, true});
    db.playlists.push_back({"Friday", 2, 1, 0, false});
    db.entries.push_back({2, {1}});
    return db;
}

TEST(PdbBrokenImages, EachFaultIsReported) {
    const auto good = small().to_bytes();
    ASSERT_TRUE(good) << good.error().full();
    // The unbroken image must read back with no fault, or a report below could come from something
    // other than the patch.
    ASSERT_EQ(read_image(*good).status, 0) << problems(read_image(*good));
    const std::size_t tree = 16 * kPage;  // 2 rows
    const std::size_t track = 2 * kPage;
    const std::size_t row = track + 40;
    // The row's string offsets are 16-bit values from byte 94 on, counted from the start of the
    // row. Entry 20 is the path's, so this is where the path string itself starts.
    const std::size_t path_at = row + u16(*good, row + 94 + 2 * 20);
    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
        const char* reported;
    };
    // Patches are little-endian, and the expected texts show the numbers they make: 0x9C 0x0F is
    // 3996 and 0x90 0x01 is 400. They overwrite bytes in place, so the file keeps its length.
    const Case cases[] = {
        {"presence mask", tree + 4092, {0x01, 0x00}, "presence mask"},
        {"second mask", tree + 4094, {0x07, 0x00}, "second mask"},
        {"next page into another table", track + 12, {40, 0, 0, 0}, "is of type 19"},
        {"next page out of the file", track + 12, {60, 0, 0, 0}, "chain leaves the file"},
        {"free size", tree + 28, {0x9C, 0x0F}, "free 3996"},
        {"heap size", tree + 30, {0x3C, 0x00}, "free 3992 + heap 60"},
        {"string offset past its row", row + 94 + 2 * 20, {0x90, 0x01}, "at 400"},
        {"long string longer than its row", path_at + 1, {0x00, 0x01}, "runs past the row"},
        {"unknown string kind", row + 136, {0x40}, "unknown kind 0x40"},
        {"row count", tree + 24, {0x03, 0x60, 0x00}, "do not match 3 rows"},
        {"index slot", 15 * kPage + 60, {0x88, 0, 0, 0}, "index slot 0"},
        {"index page count", 15 * kPage + 38, {2, 0}, "count at 38"},
        {"row place", row + 2, {0x20, 0x00}, "place field 32"},
        {"reserved page not blank", 8 * kPage + 100, {1}, "reserved page 8 is not blank"},
        {"header data page count", 20, {12, 0, 0, 0}, "word at 20"},
        {"sequence", tree + 16, {9, 0, 0, 0}, "sequence numbers"},
        {"page number", tree + 4, {17, 0, 0, 0}, "calls itself 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image broken = *good;
        std::copy(c.bytes.begin(), c.bytes.end(), broken.begin() + c.offset);
        // A patch equal to the bytes already there would break nothing, and the missing report
        // would then be blamed on the reader.
        ASSERT_NE(broken, *good);
        const Reading r = read_image(broken);
        EXPECT_EQ(r.status, 1);
        // One patch may lead to several reports, so the expected text is looked for anywhere among
        // them.
        EXPECT_NE(problems(r).find(c.reported), std::string::npos) << problems(r);
    }

    // Exactly one page is taken off the end, so the length itself is the fault to be reported.
    Image short_file(good->begin(), good->end() - kPage);
    const Reading cut = read_image(short_file);
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(problems(cut).find("file is"), std::string::npos) << problems(cut);
}

}  // namespace
}  // namespace lumbra_export::pdb
