// The track rows read back from database images the writer made: every row over several pages,
// paths in both string forms, and images that are not of this layout.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lumbra_export/pdb.hpp"
#include "stick_db.hpp"

namespace lumbra_export::usb {
namespace {

// Turns the rows into an image through the writer. The long title pads the rows, so that the 300
// of the first test fill several pages. When the writer fails, the test is marked as failed and an
// empty image comes back, so the caller has no missing value to unwrap.
std::vector<std::uint8_t> image_of(const std::vector<StickRow>& rows) {
    pdb::Database db;
    db.date = "2026-01-02";
    for (const StickRow& row : rows) {
        pdb::TrackRow t;
        t.id = row.id;
        t.path = row.path;
        t.analyze_path = row.analyze_path;
        t.title = "A title long enough to take some room in the page " + std::to_string(row.id);
        db.tracks.push_back(std::move(t));
    }
    auto bytes = db.to_bytes();
    EXPECT_TRUE(bytes) << bytes.error().full();
    return bytes ? *bytes : std::vector<std::uint8_t>();
}

// Compares position by position, so the same rows in another order count as different. The size
// check comes first and keeps b[i] in range.
bool same(const std::vector<StickRow>& a, const std::vector<StickRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].path != b[i].path ||
            a[i].analyze_path != b[i].analyze_path) {
            return false;
        }
    }
    return true;
}

TEST(ExportStickDatabase, EveryTrackRowReadsBack) {
    std::vector<StickRow> rows;
    for (std::uint32_t i = 1; i <= 300; ++i) {
        std::string path = "/Contents/A/UnknownAlbum/t" + std::to_string(i) + ".mp3";
        if (i % 3 == 0)
            path = "/Contents/Caf\xC3\xA9/UnknownAlbum/\xE6\x9D\xB1 " + std::to_string(i) + ".flac";
        // A multiple of 21 meets both conditions and ends up with the .wav path, as this
        // assignment replaces the one before.
        if (i % 7 == 0)
            path = "/Contents/E/UnknownAlbum/\xF0\x9F\x8E\xB5 " + std::to_string(i) + ".wav";
        rows.push_back(
            {i * 11, path,
             "/PIONEER/USBANLZ/P001/0000000" + std::to_string(i % 10) + "/ANLZ0000.DAT"});
    }
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, rows.size()}) {
        SCOPED_TRACE(n);
        const std::vector<StickRow> some(rows.begin(), rows.begin() + static_cast<long>(n));
        const auto image = image_of(some);
        // 40 pages of 4096 bytes are 163840 bytes; the image must be larger than that even when it
        // holds no rows.
        ASSERT_GT(image.size(), 4096u * 40);
        const auto read = read_track_rows(image);
        ASSERT_TRUE(read);
        EXPECT_TRUE(same(*read, some));
    }
}

TEST(ExportStickDatabase, ImagesOfAnotherLayoutNameNothing) {
    const auto good =
        image_of({{1, "/Contents/a.mp3", "/PIONEER/USBANLZ/P001/00000001/ANLZ0000.DAT"},
                  {2, "/Contents/b.mp3", "/PIONEER/USBANLZ/P001/00000002/ANLZ0000.DAT"}});
    ASSERT_TRUE(read_track_rows(good));
    // The shift binds tighter than the or, so the two bytes make one little-endian number. The
    // next line reads a single byte of a page number, which is enough while that page is below
    // 256.
    const std::size_t first = good[28 + 8] | good[28 + 9] << 8;  // tracks: the index page
    const std::size_t data = good[first * 4096 + 12];            // its first data page
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    const std::vector<Case> cases = {
        {"empty", [](auto& b) { b.clear(); }},
        {"cut inside the header", [](auto& b) { b.resize(100); }},
        {"another page size", [](auto& b) { b[5] = 0x20; }},
        {"cut before the data page", [&](auto& b) { b.resize(data * 4096); }},
        {"a chain back to itself",
         [&](auto& b) { b[data * 4096 + 12] = static_cast<std::uint8_t>(data); }},
        {"a page of another table", [&](auto& b) { b[data * 4096 + 8] = 2; }},
        {"a row index past the rows",
         [&](auto& b) {
             // The two bytes make the little-endian number 0x0FF0, 4080, and start six bytes
             // before the end of the page.
             b[data * 4096 + 4090] = 0xF0;
             b[data * 4096 + 4091] = 0x0F;
         }},
        {"a string longer than its page",
         [&](auto& b) {
             const std::size_t row = data * 4096 + 40;
             // The 21st two-byte offset after row + 94 leads to the string. The bytes written
             // there carry the length 0x7FFF, 32767, against a page of 4096.
             const std::size_t at = row + (b[row + 94 + 40] | b[row + 94 + 41] << 8);
             b[at] = 0x90;
             b[at + 1] = 0xFF;
             b[at + 2] = 0x7F;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils a fresh copy, so the damage of one does not reach the next.
        auto image = good;
        c.spoil(image);
        EXPECT_EQ(read_track_rows(image), std::nullopt);
    }
}

}  // namespace
}  // namespace lumbra_export::usb
