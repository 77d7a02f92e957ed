// The empty and a small database against annotated hex written out field by field and checked by
// hand (tests/fixtures/*.hex). They guard the exact bytes; the reader's checks come first.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lumbra_export/pdb.hpp"
#include "reader.hpp"

namespace lumbra_export::pdb {
namespace {

struct Annotated {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> line_at;  // for each byte, its line in the file
    std::string error;
};

// Lines: "OFFSET  HEX HEX ...  ; note", "OFFSET  zeros END  ; note",
// "OFFSET  repeat N HEX ...  ; note", "OFFSET  end"; '#' starts a comment line. Each line's offset
// must be where the previous one ended, so no byte goes unaccounted.
Annotated parse(const std::string& file) {
    Annotated a;
    std::ifstream in(file);
    if (!in) a.error = "cannot open " + file;
    std::string line;
    std::size_t number = 0;
    auto bad = [&](const std::string& why) {
        a.error = file + ":" + std::to_string(number) + ": " + why;
    };
    while (a.error.empty() && std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line.substr(0, line.find(';')));
        std::string offset_text, word;
        words >> offset_text;
        if (std::stoul(offset_text, nullptr, 16) != a.bytes.size()) {
            bad("offset " + offset_text + " but the bytes so far end at " +
                std::to_string(a.bytes.size()));
            break;
        }
        std::vector<std::uint8_t> run;
        std::size_t copies = 1;
        words >> word;
        if (word == "end") break;
        if (word == "zeros") {
            words >> word;
            const std::size_t end = std::stoul(word, nullptr, 16);
            run.assign(end - a.bytes.size(), 0);
        } else {
            if (word == "repeat") {
                words >> copies >> word;
            }
            do {
                if (word.size() != 2) bad("not a byte: " + word);
                run.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
            } while (words >> word);
        }
        for (std::size_t c = 0; c < copies; ++c) {
            a.bytes.insert(a.bytes.end(), run.begin(), run.end());
            a.line_at.insert(a.line_at.end(), run.size(), number);
        }
    }
    return a;
}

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
        const Annotated expected = parse(std::string(LUMBRA_PDB_FIXTURES) + "/" + c.file);
        ASSERT_EQ(expected.error, "");
        const auto image = c.db.to_bytes();
        ASSERT_TRUE(image) << image.error().full();
        // The reader agrees with the fixture's structure too.
        EXPECT_EQ(test::read_image(*image).status, 0);
        ASSERT_EQ(image->size(), expected.bytes.size());
        int shown = 0;
        for (std::size_t i = 0; i < image->size() && shown < 10; ++i) {
            if ((*image)[i] != expected.bytes[i]) {
                ++shown;
                ADD_FAILURE() << "byte " << i << " is " << int((*image)[i]) << ", line "
                              << expected.line_at[i] << " says " << int(expected.bytes[i]);
            }
        }
    }
}

}  // namespace
}  // namespace lumbra_export::pdb
