/*
 * Writes small databases to an image with to_bytes and checks the result at exact byte offsets.
 * Page n starts at n × kPage, and field 2 of a table gives its first page, which its data pages
 * follow directly in these images. In a data page the rows grow up from byte 40 while their index
 * grows down from the page's end, so both share 4056 bytes. The tests cover the empty image, rows
 * that just fit or just miss, the forms for large row counts, and rows refused for their size.
 */
#include <gtest/gtest.h>

#include <string>

#include "image.hpp"
#include "lumbra_export/pdb.hpp"
#include "reader.hpp"

namespace lumbra_export::pdb {
namespace {

using namespace test;

TEST(PdbLayout, EmptyDatabase) {
    const auto image = Database{}.to_bytes();
    ASSERT_TRUE(image) << image.error().full();
    // One page at the start plus two for each of the 20 tables makes 41. The plain number below
    // also pins kPage to 4096, since 41 × 4096 = 167936.
    EXPECT_EQ(image->size(), 41 * kPage);
    EXPECT_EQ(image->size(), 167936u);
    EXPECT_EQ(u32(*image, 12), 46u);
    EXPECT_EQ(u32(*image, 20), 7u);
    for (std::uint32_t type = 0; type < 20; ++type) {
        SCOPED_TRACE(type);
        // These five tables get rows even from an empty Database, so each of them has a data page
        // in use.
        const bool has_rows = type == 6 || type >= 16;
        const std::uint32_t first = table_field(*image, type, 2);
        const std::uint32_t next = u32(*image, first * kPage + 12);
        EXPECT_EQ(table_field(*image, type, 0), type);
        EXPECT_EQ(next, first + 1);  // the data page, or the reserved page right after
        if (has_rows) {
            EXPECT_EQ(table_field(*image, type, 3), first + 1);
            EXPECT_GE(table_field(*image, type, 1), 41u);  // beyond the end of the file
        } else {
            // Without rows a table ends on its own first page, and field 1 names the page reserved
            // after it, which must hold only zeros.
            EXPECT_EQ(table_field(*image, type, 3), first);
            EXPECT_EQ(table_field(*image, type, 1), next);
            for (std::size_t i = 0; i < kPage; ++i) ASSERT_EQ(image->at(next * kPage + i), 0) << i;
        }
    }
}

// Genre rows of chosen sizes: 4 bytes of id, then the name.
std::string long_name(std::size_t row_size) {  // a long-form name: row of 8 + 2n bytes
    // Needs an even row_size of at least 8: 4020 gives 2006 characters, while an odd size would
    // come out one byte short.
    return std::string((row_size - 8) / 2, 'x');
}
std::string short_name(std::size_t row_size) {  // a short-form name: row of 5 + len bytes
    return std::string(row_size - 5, 's');
}

// Fit and free space count the index differently. A page is full once the rows plus 36 bytes per
// started group of 16 reach 4056, but the free field counts only slots in use. Three rows
// totalling 4020 bytes therefore fill the page, yet 4056 − (4 + 6 + 4020) = 26 is reported as
// free.
TEST(PdbLayout, RowsFillAPageExactly) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::uint32_t pages;
        std::uint32_t free = 0;  // of the first page: 4056 − (groups × 4 + rows × 2 + heap)
    };
    const std::vector<std::string> sixteen_short(16, short_name(131));  // each 132 when padded
    auto with = [](std::vector<std::string> v, std::string first) {
        v.insert(v.begin(), std::move(first));
        return v;
    };
    const Case cases[] = {
        {"one row of 4020", {long_name(4020)}, 1, 4056 - (4 + 2 + 4020)},
        {"36 + 2000 + 1892 + 128 = 4056",
         {long_name(2000), long_name(1892), short_name(128)},
         1,
         4056 - (4 + 6 + 4020)},
        {"one byte more: 129 is padded to 132",
         {long_name(2000), long_name(1892), short_name(129)},
         2},
        {"17 rows need a second group: 72 + 1872 + 16 × 132 = 4056",
         with(sixteen_short, long_name(1872)), 1, 4056 - (8 + 34 + 3984)},
        {"72 + 1876 + 16 × 132 = 4060", with(sixteen_short, long_name(1876)), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Database db;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            db.genres[static_cast<std::uint32_t>(i + 1)] = c.names[i];
        }
        const auto image = db.to_bytes();
        ASSERT_TRUE(image) << image.error().full();
        const std::uint32_t first = table_field(*image, 1, 2);
        EXPECT_EQ(u16(*image, first * kPage + 38), c.pages);
        EXPECT_EQ(table_field(*image, 1, 3), first + c.pages);
        // Zero marks the cases that spill onto a second page, whose free space is not compared.
        if (c.free != 0) {
            EXPECT_EQ(u16(*image, (first + 1) * kPage + 28), c.free);
        }
    }
}

TEST(PdbLayout, ManyRowsUseTheLargeCountForms) {
    Database db;
    db.entries.push_back({1, {}});
    for (std::uint32_t i = 0; i < 300; ++i) db.entries[0].second.push_back(1000 + i);
    const auto image = db.to_bytes();
    ASSERT_TRUE(image) << image.error().full();
    const std::uint32_t first = table_field(*image, 8, 2);
    // The first page is exactly full with 18 × 36 + 284 × 12 = 4056 bytes, so 16 of the 300 rows
    // move on.
    ASSERT_EQ(u16(*image, first * kPage + 38), 2u);
    const std::size_t page = (first + 1) * kPage;  // 284 rows of 12 bytes: 18 groups
    EXPECT_EQ(image->at(page + 24), 0x1C);         // 284 = 0x11C: u16 0x811C, then 284 >> 3 = 0x23
    EXPECT_EQ(image->at(page + 25), 0x81);
    EXPECT_EQ(image->at(page + 26), 0x23);
    EXPECT_EQ(u16(*image, page + 28), 8u);  // 4056 − (18 × 4 + 284 × 2 + 3408)
    EXPECT_EQ(u16(*image, page + 30), 3408u);
    // The fields at 32 and 34 add up to the page's rows, 1 + 283 here and 16 + 0 on the second
    // page. The one at 32 also equals the number of bits set in the last group's upper mask.
    EXPECT_EQ(u16(*image, page + 32), 1u);
    EXPECT_EQ(u16(*image, page + 34), 283u);
    for (std::size_t q = 0; q < 17; ++q) {
        EXPECT_EQ(u16(*image, page + 4092 - 36 * q), 0xFFFFu) << q;
        EXPECT_EQ(u16(*image, page + 4094 - 36 * q), 0u) << q;
    }
    EXPECT_EQ(u16(*image, page + 4092 - 36 * 17), 0x0FFFu);  // 12 rows left
    EXPECT_EQ(u16(*image, page + 4094 - 36 * 17), 0x0800u);  // 1 << (283 & 15)
    // Row 283 sits in group 17 at place 11, 283 × 12 bytes into the row data.
    EXPECT_EQ(u16(*image, page + 4090 - 36 * 17 - 2 * 11), 283u * 12);
    EXPECT_EQ(u32(*image, page + 40 + 283 * 12), 284u);       // entry index
    EXPECT_EQ(u32(*image, page + 40 + 283 * 12 + 4), 1283u);  // track id
    const std::size_t second = (first + 2) * kPage;           // the other 16
    EXPECT_EQ(u16(*image, second + 32), 16u);
    EXPECT_EQ(u16(*image, second + 34), 0u);
    EXPECT_EQ(u16(*image, second + 4092), 0xFFFFu);
    EXPECT_EQ(u16(*image, second + 4094), 0xFFFFu);
    EXPECT_EQ(u32(*image, second + 40), 285u);

    // The reader finds both pages' counts and masks consistent and the entries in order.
    const Reading r = read_image(*image);
    ASSERT_EQ(r.status, 0) << problems(r);
    const auto& rows = r.json["tables"][8]["rows"];
    ASSERT_EQ(rows.size(), 300u);
    for (std::uint32_t i = 0; i < 300; ++i) {
        EXPECT_EQ(rows[i]["index"], i + 1);
        EXPECT_EQ(rows[i]["track_id"], 1000 + i);
        EXPECT_EQ(rows[i]["playlist_id"], 1);
    }
}

// The limit applies to the padded row, not to the space left in a page: 4024 bytes with 4 + 2 of
// index would come to 4030, below 4056, and are still refused.
TEST(PdbLayout, OversizedRowIsRefused) {
    struct Case {
        const char* what;
        Database db;
        const char* message;
    };
    Database title;
    TrackRow t;
    for (int i = 0; i < 2100; ++i) t.title += "\xC3\xA9";
    title.tracks.push_back(t);
    Database genre;
    genre.genres[1] = long_name(4022);  // 4022, padded to 4024
    Database just_fits;
    just_fits.genres[1] = long_name(4020);
    const Case cases[] = {
        // 136 + 21 strings: 21 bytes before the title, padded to 160; the title 4 + 4200 bytes;
        // three more empty strings: 4367, padded to 4368.
        {"2,100-character non-ASCII title", title, "row of 4368 bytes can't fit a page"},
        {"genre of 4022 bytes", genre, "row of 4024 bytes can't fit a page"},
        {"genre of 4020 bytes", just_fits, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = c.db.to_bytes();
        if (c.message == nullptr) {
            EXPECT_TRUE(image);
        } else {
            ASSERT_FALSE(image);
            EXPECT_EQ(image.error().full(), c.message);
        }
    }
}

}  // namespace
}  // namespace lumbra_export::pdb
