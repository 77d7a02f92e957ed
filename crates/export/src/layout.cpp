// The file image: 4096-byte pages, page 0 the file header, then each table's index page and its
// data pages (or one reserved blank page), in table-type order. Each table with data pages also
// names an "empty page" that lies beyond the end of the file. Integers are little-endian.

#include <algorithm>
#include <cstring>
#include <string>

#include "rows.hpp"

namespace lumbra_export::pdb {
namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kRowData = 40;       // page offset of the first row
constexpr std::size_t kPageSpace = 4056;   // bytes for rows and row index: 4096 − 40
constexpr std::size_t kGroupBytes = 36;    // a group of 16 row offsets, its mask and its twin
constexpr std::size_t kLargestRow = 4020;  // kPageSpace less one group
constexpr std::size_t kIndexSlots = 1004;  // data pages an index page can list
constexpr std::uint32_t kNoPage = 0x03FFFFFF;
constexpr std::uint32_t kUnusedSlot = 0x1FFFFFF8;

struct Field {
    std::size_t offset;
    std::size_t size;  // bytes: 1, 2, 3 or 4
    std::uint32_t value;
};

void put(std::uint8_t* page, const Field& f) {
    for (std::size_t i = 0; i < f.size; ++i) {
        page[f.offset + i] = static_cast<std::uint8_t>((f.value >> (8 * i)) & 0xFF);
    }
}

void put(std::uint8_t* page, std::initializer_list<Field> fields) {
    for (const auto& f : fields) put(page, f);
}

struct DataPage {
    std::uint32_t index = 0;
    std::size_t first_row = 0;  // into the table's rows
    std::size_t rows = 0;
    std::size_t heap = 0;  // padded row bytes
};

// One table's pages.
struct Plan {
    std::uint32_t type = 0;
    std::uint32_t first_page = 0;  // the index page
    std::vector<DataPage> pages;
    bool no_data = true;
    std::uint32_t reserved_page = 0;  // blank page in the file, when there are no data pages
    std::uint32_t empty_page = 0;     // beyond the end of the file, when there are

    std::uint32_t first_data_or_reserved() const {
        return no_data ? reserved_page : pages.front().index;
    }
    std::uint32_t last_page() const { return no_data ? first_page : pages.back().index; }
    std::uint32_t header_empty_page() const { return no_data ? reserved_page : empty_page; }
};

std::size_t padded(std::size_t size) {
    return (size + 3) & ~std::size_t{3};
}

// Splits rows into pages: a row joins the current page while its full row groups, the rows
// already there and the row itself fit kPageSpace.
lumbra_common::Result<std::vector<DataPage>> split(const std::vector<Row>& rows) {
    std::vector<DataPage> pages;
    DataPage page;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t size = padded(rows[i].size());
        if (size > kLargestRow) {
            return lumbra_common::fail("row of " + std::to_string(size) +
                                       " bytes can't fit a page");
        }
        if (((page.rows + 16) >> 4) * kGroupBytes + page.heap + size > kPageSpace) {
            pages.push_back(page);
            page = DataPage{.index = 0, .first_row = i, .rows = 0, .heap = 0};
        }
        ++page.rows;
        page.heap += size;
    }
    if (page.rows > 0) pages.push_back(page);
    return pages;
}

// File header, page 0:
//   OFFSET     SIZE      VALUE
//   0          u32       0
//   4          u32       4096, the page size
//   8          u32       20, the number of tables
//   12         u32       next unused page (the beyond-the-end empty pages counted)
//   16         u32       5
//   20         u32       number of data pages + 2
//   24         u32       0
//   28 + 16t   4 × u32   table t: type, empty page, first page, last page
void write_header(std::uint8_t* page, const std::vector<Plan>& plans, std::uint32_t next_unused,
                  std::uint32_t data_pages) {
    put(page, {
                  {0, 4, 0},
                  {4, 4, kPageSize},
                  {8, 4, kTableCount},
                  {12, 4, next_unused},
                  {16, 4, 5},
                  {20, 4, data_pages + 2},
                  {24, 4, 0},
              });
    for (const auto& p : plans) {
        const std::size_t at = 28 + 16 * p.type;
        put(page, {
                      {at, 4, p.type},
                      {at + 4, 4, p.header_empty_page()},
                      {at + 8, 4, p.first_page},
                      {at + 12, 4, p.last_page()},
                  });
    }
}

// Index page, the first page of every table:
//   OFFSET    SIZE  VALUE
//   4         u32   this page
//   8         u32   table type
//   12        u32   next page: the first data page, or the reserved page
//   16        u32   1
//   27        u8    0x64
//   32        u32   0x1FFF1FFF
//   36        u16   1004, the slots below
//   38        u16   number of data pages
//   40        u32   this page
//   44        u32   first data page, or 0x03FFFFFF
//   48        u32   0x03FFFFFF
//   56        u16   number of data pages
//   58        u16   0x1FFF
//   60 + 4k   u32   k < 1004: data page k × 8, or 0x1FFFFFF8 past the last data page
void write_index_page(std::uint8_t* page, const Plan& p) {
    const auto count = static_cast<std::uint32_t>(p.pages.size() & 0xFFFF);
    put(page, {
                  {4, 4, p.first_page},
                  {8, 4, p.type},
                  {12, 4, p.first_data_or_reserved()},
                  {16, 4, 1},
                  {27, 1, 0x64},
                  {32, 4, 0x1FFF1FFF},
                  {36, 2, kIndexSlots},
                  {38, 2, count},
                  {40, 4, p.first_page},
                  {44, 4, p.no_data ? kNoPage : p.pages.front().index},
                  {48, 4, kNoPage},
                  {56, 2, count},
                  {58, 2, 0x1FFF},
              });
    // Only the first 1004 data pages are listed; the page chain reaches the rest.
    for (std::size_t k = 0; k < kIndexSlots; ++k) {
        const std::uint32_t slot = k < p.pages.size() ? p.pages[k].index * 8 : kUnusedSlot;
        put(page, Field{60 + 4 * k, 4, slot});
    }
}

// Data page with r rows of `heap` padded bytes in g = (r + 15) >> 4 row groups:
//   OFFSET  SIZE     VALUE
//   4       u32      this page
//   8       u32      table type
//   12      u32      next page: the next data page, or the table's empty page
//   16      u32      sequence: 2 for the file's first data page, one more for each next one
//   24      3 bytes  (r << 13 | r & 0x1FFF) as 24 bits: the u16 of it, then r >> 3
//   27      u8       0x24
//   28      u16      free space: 4056 − (g × 4 + r × 2 + heap)
//   30      u16      heap
//   32      u16      r when r < 256, else 1
//   34      u16      0 when r < 256, else r − 1
//   40      heap     the padded rows
// Row groups, from the page end; row k is in group q = k >> 4 at place p = k & 15:
//   4090 − 36q − 2p  u16  row k's offset from page offset 40
//   4092 − 36q       u16  presence mask: 0xFFFF, or (1 << rows left in the group) − 1
//   4094 − 36q       u16  r < 256: the mask again; r ≥ 256: 0, the last group 1 << ((r − 1) & 15)
void write_data_page(std::uint8_t* page, const Plan& p, std::size_t n, const std::vector<Row>& rows,
                     std::uint32_t next, std::uint32_t sequence) {
    const DataPage& d = p.pages[n];
    const auto r = static_cast<std::uint32_t>(d.rows);
    const std::uint32_t groups = (r + 15) >> 4;
    const auto heap = static_cast<std::uint32_t>(d.heap);
    const std::uint32_t counts = (((r << 13) | (r & 0x1FFF)) & 0xFFFF) | (((r >> 3) & 0xFF) << 16);
    put(page, {
                  {4, 4, d.index},
                  {8, 4, p.type},
                  {12, 4, next},
                  {16, 4, sequence},
                  {24, 3, counts},
                  {27, 1, 0x24},
                  {28, 2, static_cast<std::uint32_t>(kPageSpace) - (groups * 4 + r * 2 + heap)},
                  {30, 2, heap},
                  {32, 2, r < 256 ? r : 1},
                  {34, 2, r < 256 ? 0 : r - 1},
              });
    // Track, artist, album and history rows carry their position within the page × 32.
    const bool positioned =
        p.type == kTracks || p.type == kArtists || p.type == kAlbums || p.type == kHistory;
    std::size_t offset = 0;
    for (std::uint32_t k = 0; k < r; ++k) {
        const Row& row = rows[d.first_row + k];
        std::uint8_t* at = page + kRowData + offset;
        std::memcpy(at, row.data(), row.size());
        if (positioned) put(at, Field{2, 2, k * 32});
        put(page,
            Field{4090 - 36 * (k >> 4) - 2 * (k & 15), 2, static_cast<std::uint32_t>(offset)});
        offset += padded(row.size());
    }
    for (std::uint32_t q = 0; q < groups; ++q) {
        const std::uint32_t left = r - 16 * q;
        const std::uint32_t mask = left >= 16 ? 0xFFFF : (1u << left) - 1;
        std::uint32_t twin = mask;
        if (r >= 256) twin = q + 1 == groups ? 1u << ((r - 1) & 15) : 0;
        put(page, {
                      {4092 - 36 * q, 2, mask},
                      {4094 - 36 * q, 2, twin},
                  });
    }
}

}  // namespace

lumbra_common::Result<std::vector<std::uint8_t>> Database::to_bytes() const {
    const auto tables = build_rows(*this);
    static const std::vector<Row> kNone;
    auto rows_of = [&tables](std::uint32_t type) -> const std::vector<Row>& {
        const auto it = tables.find(type);
        return it == tables.end() ? kNone : it->second;
    };

    std::uint32_t counter = 1;
    std::uint32_t data_pages = 0;
    std::vector<Plan> plans(kTableCount);
    for (std::uint32_t type = 0; type < kTableCount; ++type) {
        Plan& p = plans[type];
        p.type = type;
        p.first_page = counter++;
        auto pages = split(rows_of(type));
        if (!pages) return std::unexpected(pages.error());
        p.pages = std::move(*pages);
        for (auto& d : p.pages) d.index = counter++;
        p.no_data = p.pages.empty();
        if (p.no_data) p.reserved_page = counter++;
        data_pages += static_cast<std::uint32_t>(p.pages.size());
    }
    const std::uint32_t file_pages = counter;
    for (auto& p : plans) {
        if (!p.no_data) p.empty_page = counter++;
    }

    std::vector<std::uint8_t> image(std::size_t{file_pages} * kPageSize, 0);
    auto page_at = [&image](std::uint32_t index) { return image.data() + index * kPageSize; };
    write_header(page_at(0), plans, counter, data_pages);
    std::uint32_t sequence = 2;
    for (const auto& p : plans) {
        write_index_page(page_at(p.first_page), p);
        for (std::size_t n = 0; n < p.pages.size(); ++n) {
            const std::uint32_t next = n + 1 < p.pages.size() ? p.pages[n + 1].index : p.empty_page;
            write_data_page(page_at(p.pages[n].index), p, n, rows_of(p.type), next, sequence++);
        }
    }
    return image;
}

}  // namespace lumbra_export::pdb
