// The empty and a small database against annotated hex written out field by field and checked by
// hand (tests/fixtures/*.hex). They guard the exact bytes; the reader's checks come first.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "annotated_hex.hpp"
#include "lumbra_export/pdb.hpp"
#include "reader.hpp"

namespace lumbra_export::pdb {
namespace {

Database small_database() {
    Database db;
    db.date = "2026-12-16";
    TrackRow t;
    t.id = 1;
    t.title =
        "N\xC3\xA4"
        "chte";
    t.date_added = "2026-11-30";
    t.analyze_date = "2026-12-16";
    t.path =
        "/Contents/\xC3\x81na/UnknownAlbum/N\xC3\xA4"
        "chte.mp3";
    t.analyze_path = "/PIONEER/USBANLZ/P016/0000A4B3/ANLZ0000.DAT";
    // These three ids refer to the names stored under 1 in artists, genres and keys below.
    t.artist_id = 1;
    t.genre_id = 1;
    t.key_id = 1;
    t.tempo = 12400;
    t.sample_rate = 44100;
    t.bitrate = 320;
    t.file_size = 8123456;
    t.duration = 245;
    t.sample_depth = 16;
    t.file_type = 1;
    t.year = 2024;
    db.tracks.push_back(t);
    db.genres[1] = "House";
    db.artists[1] = "\xC3\x81na";
    db.keys[1] = "Am";
    db.playlists.push_back({"Sets", 1, 0, 0, true});
    db.playlists.push_back({"Friday", 2, 1, 0, false});
    // The 2 is the number given to Friday above, and the 1 is the track's id.
    db.entries.push_back({2, {1}});
    return db;
}

TEST(PdbFixtures, ImagesEqualTheirAnnotatedHex) {
    Database empty;
    empty.date = "2026-12-16";
    const struct {
        const char* file;
        Database db;
    } cases[] = {{"empty.hex", empty}, {"small.hex", small_database()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The fixture is parsed and its error checked first, so a slip in the hex file, reported
        // with its line, isn't mistaken for a wrong image.
        const hex::Annotated expected = hex::parse(std::string(LUMBRA_PDB_FIXTURES) + "/" + c.file);
        ASSERT_EQ(expected.error, "");
        const auto image = c.db.to_bytes();
        ASSERT_TRUE(image) << image.error().full();
        // The reader agrees with the fixture's structure too.
        EXPECT_EQ(test::read_image(*image).status, 0);
        // The sizes must agree before the loop, which indexes both sides by the same i.
        ASSERT_EQ(image->size(), expected.bytes.size());
        int shown = 0;
        // At most ten differences are shown, because one shifted field can make a long run of
        // bytes after it differ.
        for (std::size_t i = 0; i < image->size() && shown < 10; ++i) {
            if ((*image)[i] != expected.bytes[i]) {
                ++shown;
                // line_at turns the byte's position into its line in the hex file, where the note
                // on that field can be read.
                ADD_FAILURE() << "byte " << i << " is " << int((*image)[i]) << ", line "
                              << expected.line_at[i] << " says " << int(expected.bytes[i]);
            }
        }
    }
}

}  // namespace
}  // namespace lumbra_export::pdb
