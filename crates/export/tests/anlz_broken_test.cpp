// Analysis files broken on purpose: the reader reports each fault, so its clean readings of the
// writer's files mean something.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "anlz_reader.hpp"
#include "lumbra_export/anlz.hpp"

namespace lumbra_export::anlz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Offset of the first section tagged `tag` (the file header is 28 bytes, each section's total
// length at its offset 8).
std::size_t section(const Bytes& b, std::string_view tag) {
    // The bound keeps the tag and all four length bytes inside the image. The walk relies on
    // intact lengths, so the cases below find their section before they change a byte in it.
    for (std::size_t at = 28; at + 12 <= b.size();) {
        if (std::string_view(reinterpret_cast<const char*>(&b[at]), 4) == tag) return at;
        // The length is big-endian, so bytes 00 00 01 2C move on by 300. Widening before the shift
        // keeps a high byte of 0x80 or more out of the sign bit of an int.
        at += std::size_t{b[at + 8]} << 24 | std::size_t{b[at + 9]} << 16 |
              std::size_t{b[at + 10]} << 8 | b[at + 11];
    }
    ADD_FAILURE() << "no " << tag;
    return 0;
}

TEST(ExportAnlzBrokenFiles, TheReaderReportsEachFault) {
    const Bytes peaks = {10, 200, 30};
    AnlzInput in;
    in.bpm = 128;
    in.first_downbeat = 0.1;
    // Two filled slots give the cue lists two entries, which the "cue link" and "cue count" cases
    // depend on.
    in.cues = {1.0, 0.5, std::nullopt, std::nullopt};
    // The path has 15 characters, stored as two bytes each; "path terminator" counts on that with
    // its 2 * 15, so a new path needs a new offset there.
    in.path = "/Contents/a.mp3";
    in.peaks = peaks;
    in.duration = 2;
    const Bytes good_dat = *dat(in), good_ext = *ext(in);

    const struct {
        const char* name;
        bool on_ext;
        std::function<void(Bytes&)> breaks;
        // A part of the reader's message, searched for in its joined problems, so other faults
        // caused by the same change do no harm.
        const char* fault;
    } cases[] = {
        {"file length", false, [](Bytes& b) { b[11] += 1; }, "header says"},
        {"header word", false, [](Bytes& b) { b[15] = 2; }, "file header u12"},
        {"truncated", true, [](Bytes& b) { b.erase(b.end() - 10, b.end()); },
         "run past the file's end"},
        {"section header length", false, [](Bytes& b) { b[section(b, "PWAV") + 7] = 24; },
         "header length 24, not 20"},
        {"unknown tag", false, [](Bytes& b) { b[section(b, "PVBR") + 3] = 'X'; }, "unknown tag"},
        {"beat count", false, [](Bytes& b) { b[section(b, "PQTZ") + 23] += 1; }, "beats in a body"},
        {"path terminator", false, [](Bytes& b) { b[section(b, "PPTH") + 16 + 2 * 15 + 1] = 'x'; },
         "ending in 0x0000"},
        {"path length", true, [](Bytes& b) { b[section(b, "PPTH") + 15] += 2; }, "path length"},
        {"cue entry tag", false, [](Bytes& b) { b[section(b, "PCOB") + 24 + 3] = 'X'; },
         "entry 0 is"},
        {"cue link", false, [](Bytes& b) { b[section(b, "PCOB") + 24 + 56 + 25] = 5; }, "links"},
        {"cue count", true, [](Bytes& b) { b[section(b, "PCO2") + 17] = 3; }, "count 3, 2 entries"},
        {"entry size", true, [](Bytes& b) { b[section(b, "PWV3") + 15] = 2; }, "entries of 2"},
        {"colour waveform count", true, [](Bytes& b) { b[section(b, "PWV5") + 19] += 1; },
         "entries of 2 in a body"},
    };
    std::vector<Bytes> images;
    for (const auto& c : cases) {
        // A fresh copy per case keeps the changes apart, and image i stays the one for case i.
        images.push_back(c.on_ext ? good_ext : good_dat);
        c.breaks(images.back());
    }
    images.push_back(good_dat);
    images.push_back(good_ext);
    const auto readings = test::read_anlz(images);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Status 1 tells a reported fault from -1, where the reader gave no reading at all.
        EXPECT_EQ(readings[i].status, 1);
        EXPECT_NE(readings[i].problems().find(cases[i].fault), std::string::npos)
            << readings[i].problems();
    }
    // The two unbroken images follow the cases; without them a reader that faulted everything
    // would pass.
    EXPECT_EQ(readings[std::size(cases)].status, 0) << readings[std::size(cases)].problems();
    EXPECT_EQ(readings[std::size(cases) + 1].status, 0);
}

}  // namespace
}  // namespace lumbra_export::anlz
