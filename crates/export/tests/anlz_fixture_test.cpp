// The DAT and EXT of one tiny input against annotated hex written out field by field and checked
// by hand (tests/fixtures/tiny_*.hex). They guard the exact bytes; the reader's checks come first.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anlz_reader.hpp"
#include "annotated_hex.hpp"
#include "lumbra_export/anlz.hpp"

namespace lumbra_export::anlz {
namespace {

TEST(ExportAnlzFixtures, TinyInputEqualsItsAnnotatedHex) {
    const std::vector<std::uint8_t> peaks = {0x00, 0x64, 0xC8, 0xFF};
    const std::vector<std::uint8_t> envelope = {0xFF, 0x80, 0x28, 0x00};
    AnlzInput in;
    in.bpm = 120;
    in.first_downbeat = 0.005;
    // Slot 3 comes earlier in time than slot 1, so the expected bytes also pin the order of the
    // cue list.
    in.cues = {0.012, std::nullopt, 0.0025, std::nullopt};
    // The letter takes two bytes in UTF-8 but is one character: 16 bytes, 15 characters. A length
    // counted in bytes would show up here.
    in.path = "/Contents/\xC3\x84.mp3";
    in.peaks = peaks;
    in.duration = 0.02;
    in.envelope = ByteSpan(envelope);
    const struct {
        const char* file;
        std::vector<std::uint8_t> image;
    } cases[] = {{"tiny_dat.hex", *dat(in)}, {"tiny_ext.hex", *ext(in)}};
    const auto readings = test::read_anlz({cases[0].image, cases[1].image});
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].file);
        // Only an expectation, so the byte comparison below still runs and can show where a faulty
        // image differs.
        EXPECT_EQ(readings[c].status, 0) << readings[c].problems();
        const hex::Annotated expected =
            hex::parse(std::string(LUMBRA_PDB_FIXTURES) + "/" + cases[c].file);
        ASSERT_EQ(expected.error, "");
        const auto& image = cases[c].image;
        // Has to stop the test on a mismatch, since the loop indexes both arrays with one counter.
        ASSERT_EQ(image.size(), expected.bytes.size());
        // At most ten differences are printed per file, as one shifted field can put many later
        // bytes out.
        int shown = 0;
        for (std::size_t i = 0; i < image.size() && shown < 10; ++i) {
            if (image[i] != expected.bytes[i]) {
                ++shown;
                ADD_FAILURE() << "byte " << i << " is " << int(image[i]) << ", line "
                              << expected.line_at[i] << " says " << int(expected.bytes[i]);
            }
        }
    }
}

}  // namespace
}  // namespace lumbra_export::anlz
