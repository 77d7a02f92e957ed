/*
 * Compares encoded strings and table rows byte for byte with expected values written out by hand.
 * The expectations are put together from raw bytes with cat, ascii and utf16, which don't call the
 * encoder, so a mistake in the encoder can't repeat itself in its own expectation. The string
 * encoding is settled first because the row tests build on it: a string's form and length decide
 * whether padding comes before it and where the next one begins. Numbers wider than a byte are
 * stored low byte first.
 */
#include "rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumbra_export/pdb.hpp"

namespace lumbra_export::pdb {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ascii(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes utf16(const std::string& s) {  // ASCII only, for expectations
    Bytes out;
    // The zero high byte turns an ASCII character into one UTF-16LE unit; the bytes of a
    // multi-byte UTF-8 sequence would wrongly become a unit apiece.
    for (char c : s) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
    return out;
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    // A byte is promoted to int before it is shifted, so a top byte of 0x80 or more would reach
    // the sign bit; the cast keeps that shift unsigned. Nothing checks the range, so four bytes
    // must exist from at on.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16_at(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(PdbDevsql, ShortAndLongForms) {
    const std::string a126(126, 'a');
    const std::string a127(127, 'a');
    struct Case {
        const char* what;
        std::string text;
        Bytes expected;
    };
    // A short string has one header byte, (length + 1) * 2 + 1: one letter gives 5, and 126 bytes
    // give 255, the largest that fits. A long string has 0x90, a two-byte length that counts the
    // four header bytes, and a zero: 127 letters give 4 + 254 = 258, stored as 0x02, 0x01. Text
    // outside ASCII takes the long form even when it is a single character.
    const Case cases[] = {
        {"empty", "", {0x03}},
        {"one letter", "A", {0x05, 'A'}},
        {"126 ASCII bytes: short", a126, cat({{0xFF}, ascii(a126)})},
        {"127 ASCII bytes: long", a127, cat({{0x90, 0x02, 0x01, 0x00}, utf16(a127)})},
        {"e acute", "\xC3\xA9", {0x90, 0x06, 0x00, 0x00, 0xE9, 0x00}},
        {"outside the BMP: a surrogate pair",
         "\xF0\x9F\x98\x80",
         {0x90, 0x08, 0x00, 0x00, 0x3D, 0xD8, 0x00, 0xDE}},
        {"invalid UTF-8 becomes U+FFFD", "a\xFF", {0x90, 0x08, 0x00, 0x00, 'a', 0x00, 0xFD, 0xFF}},
        {"truncated sequence: one U+FFFD", "\xE2\x82", {0x90, 0x06, 0x00, 0x00, 0xFD, 0xFF}},
        {"control bytes stay short", "\t\x7F", {0x07, '\t', 0x7F}},
    };
    for (const auto& c : cases) EXPECT_EQ(devsql(c.text), c.expected) << c.what;
}

TEST(PdbRows, LongFormNamesAreAlignedToFour) {
    struct Case {
        const char* what;
        Row row;
        std::size_t name_offset;  // where the string must start
        std::size_t offset_byte;  // the row's own field holding it, or 0 when none
    };
    // The fixed part ends at 10 in an artist row and at 22 in an album row, so a long-form name
    // moves up to 12 or 24 and the offset byte must follow it. Genre, key and playlist names start
    // at 4, 8 and 20, which are multiples of four already, so they need no padding.
    const Case cases[] = {
        {"artist, ASCII", artist_row(7, "Nina"), 10, 9},
        {"artist, long form",
         artist_row(7,
                    "Ni\xC3\xB1"
                    "a"),
         12, 9},
        {"album, ASCII", album_row(7, Album{"Blue", 3}), 22, 21},
        {"album, long form", album_row(7, Album{"Bl\xC3\xBC", 3}), 24, 21},
        {"genre, long form at 4", genre_row(2, "K\xC3\xB6ln"), 4, 0},
        {"key, long form at 8", key_row(2, "A\xE2\x99\xAD"), 8, 0},
        {"playlist, long form at 20", playlist_row({"\xC3\xA9t\xC3\xA9", 1, 0, 0, false}), 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.offset_byte != 0) {
            EXPECT_EQ(c.row[c.offset_byte], c.name_offset);
        }
        ASSERT_GT(c.row.size(), c.name_offset);
        const std::uint8_t kind = c.row[c.name_offset];
        // Short-form headers are odd by construction, so the even 0x90 can't be mistaken for one.
        EXPECT_TRUE(kind == 0x90 || kind % 2 == 1);
        // Whatever lies between the fixed part and the name is padding.
        for (std::size_t i = c.offset_byte + 1; c.offset_byte != 0 && i < c.name_offset; ++i) {
            EXPECT_EQ(c.row[i], 0) << i;
        }
    }
    // The id has four different bytes so that a wrong byte order shows.
    EXPECT_EQ(
        artist_row(0x01020304, "Nina"),
        cat({{0x60, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x03, 0x0A}, {0x0B}, ascii("Nina")}));
    EXPECT_EQ(artist_row(1, "\xC3\xA9"),
              cat({{0x60, 0, 0, 0, 1, 0, 0, 0, 3, 12, 0, 0}, {0x90, 0x06, 0, 0, 0xE9, 0}}));
}

TEST(PdbRows, HistoryRowIsPackedWithoutAlignment) {
    const Row row = history_row(1234, "2026-12-16");
    // The parts add up to 12 fixed bytes, 11 for the date, 2 constant bytes, 5 for "1000" and 1
    // for the empty string, with no filler between them.
    EXPECT_EQ(row.size(), 31u);
    EXPECT_EQ(row, cat({{0x80, 0x02, 0x00, 0x00, 0xD2, 0x04, 0x00, 0x00, 0, 0, 0, 0},
                        {0x17},
                        ascii("2026-12-16"),
                        {0x19, 0x1E},
                        {0x0B},
                        ascii("1000"),
                        {0x03}}));
    // A long-form date is not padded either: it starts at 12, right after the fixed part.
    const Row odd = history_row(0, "2026-12-16\xC3\xA9");
    EXPECT_EQ(odd[12], 0x90);
}

TEST(PdbRows, TrackRowFixedPartAndStrings) {
    TrackRow t;
    // The accent makes the title the one long-form string of the row. The numbers set below all
    // differ, so two swapped fields are noticed.
    t.title = "Tit\xC3\xA9";
    t.comment = "c";
    t.date_added = "2024-01-02";
    t.analyze_date = "2026-12-16";
    t.path = "/Contents/A/UnknownAlbum/x.mp3";
    t.analyze_path = "/PIONEER/USBANLZ/P001/00000001/ANLZ0000.DAT";
    t.id = 5;
    t.artist_id = 6;
    t.album_id = 7;
    t.genre_id = 8;
    t.key_id = 9;
    t.label_id = 10;
    t.tempo = 12800;
    t.sample_rate = 44100;
    t.bitrate = 320;
    t.file_size = 123456;
    t.duration = 301;
    t.sample_depth = 16;
    t.file_type = 1;
    t.year = 1999;
    t.color = 3;
    t.rating = 4;
    const Row row = track_row(t);
    struct Field {
        std::size_t offset;
        int size;
        std::uint32_t value;
    };
    // The entries are offset, width and value, and cover bytes 0 to 93 without a gap. Values that
    // t doesn't supply, such as those at 4, 20 and 24, are pinned as well.
    const Field fields[] = {
        {0, 2, 0x24},    {2, 2, 0},           {4, 4, 0x000C0700},  {8, 4, 44100}, {12, 4, 0},
        {16, 4, 123456}, {20, 4, 0x1715609D}, {24, 4, 0x05E7FA80}, {28, 4, 0},    {32, 4, 9},
        {36, 4, 0},      {40, 4, 10},         {44, 4, 0},          {48, 4, 320},  {52, 4, 0},
        {56, 4, 12800},  {60, 4, 8},          {64, 4, 7},          {68, 4, 6},    {72, 4, 5},
        {76, 4, 0},      {80, 2, 1999},       {82, 2, 16},         {84, 2, 301},  {86, 2, 41},
        {88, 1, 3},      {89, 1, 4},          {90, 2, 1},          {92, 2, 3},
    };
    for (const auto& f : fields) {
        const std::uint32_t got = f.size == 4   ? u32_at(row, f.offset)
                                  : f.size == 2 ? u16_at(row, f.offset)
                                                : row[f.offset];
        EXPECT_EQ(got, f.value) << "offset " << f.offset;
    }
    // The strings follow the 21 offsets (94-135) in order; only the long-form title is padded.
    const std::size_t expected_offsets[21] = {136, 137, 138, 140, 142, 143, 144, 145, 148, 149, 150,
                                              161, 162, 163, 164, 208, 219, 224, 236, 237, 243};
    // An empty string still takes its header byte, hence the runs of consecutive offsets. The
    // analyze path has 43 characters and a header, which takes the next string from 164 to 208.
    // The comment ends at 221, so the title moves on to 224, the next multiple of four.
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(u16_at(row, 94 + 2 * i), expected_offsets[i]) << "string " << i;
    }
    for (std::size_t i : {221, 222, 223}) EXPECT_EQ(row[i], 0) << i;  // padding before the title
    EXPECT_EQ(Bytes(row.begin() + 224, row.begin() + 236),
              (Bytes{0x90, 0x0C, 0, 0, 'T', 0, 'i', 0, 't', 0, 0xE9, 0}));
    EXPECT_EQ(Bytes(row.begin() + 237, row.begin() + 243), cat({{0x0D}, ascii("x.mp3")}));
    EXPECT_EQ(row.size(), 243u + 1 + t.path.size());
}

TEST(PdbRows, FixedTables) {
    const auto colours = colour_rows();
    ASSERT_EQ(colours.size(), 8u);
    EXPECT_EQ(colours[0], cat({{0, 0, 0, 0, 1, 1, 0, 0, 0x0B}, ascii("Pink")}));
    EXPECT_EQ(colours[7], cat({{0, 0, 0, 0, 8, 8, 0, 0, 0x0F}, ascii("Purple")}));

    const auto columns = column_rows();
    ASSERT_EQ(columns.size(), 27u);
    // The name stands between the units 0xFFFA and 0xFFFB, which count towards the length: 4 + 2 *
    // (5 + 2) = 18, or 0x12. The long form is used here although the name is plain ASCII.
    EXPECT_EQ(columns[0], cat({{0x01, 0x00, 0x80, 0x00, 0x90, 0x12, 0x00, 0x00, 0xFA, 0xFF},
                               utf16("GENRE"),
                               {0xFB, 0xFF}}));
    EXPECT_EQ(columns[26], cat({{27, 0, 170, 0, 0x90, 0x18, 0x00, 0x00, 0xFA, 0xFF},
                                utf16("MATCHING"),
                                {0xFB, 0xFF}}));

    const auto t17 = fixed17_rows();
    const auto t18 = fixed18_rows();
    ASSERT_EQ(t17.size(), 22u);
    ASSERT_EQ(t18.size(), 17u);
    EXPECT_EQ(t17[0], (Bytes{1, 0, 1, 0, 0x63, 0x01, 0, 0}));
    EXPECT_EQ(t17[19], (Bytes{27, 0, 26, 0, 0x63, 0x02, 8, 0}));
    EXPECT_EQ(t18[16], (Bytes{11, 0, 12, 0, 0x00, 0x07, 0, 0}));
}

TEST(PdbRows, EntriesAreNumberedWithinEachPlaylist) {
    Database db;
    // Track 11 is in both playlists to show that numbering restarts: it is second in playlist 4
    // and first in playlist 9. A row holds the position, the track id and the playlist id.
    db.entries = {{4, {10, 11}}, {9, {11}}};
    const auto tables = build_rows(db);
    const auto& entries = tables.at(kPlaylistEntries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (Bytes{1, 0, 0, 0, 10, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(entries[1], (Bytes{2, 0, 0, 0, 11, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(entries[2], (Bytes{1, 0, 0, 0, 11, 0, 0, 0, 9, 0, 0, 0}));
    // Nothing in db asks for a history row, yet the table holds one.
    EXPECT_EQ(tables.at(kHistory).size(), 1u);
}

}  // namespace
}  // namespace lumbra_export::pdb
