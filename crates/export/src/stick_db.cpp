// Reading back the tracks table: the header's table list, the index page's first data page,
// then each data page's rows through its row index, to the table's empty page.
#include "stick_db.hpp"

#include <string_view>
#include <unordered_set>

namespace lumbra_export::usb {
namespace {

// The only page size accepted; the header must state the same number. Page n starts at byte n *
// 4096.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kRowData = 40;  // first byte of a page's rows
constexpr std::size_t kTrackId = 72;  // u32 in a track row
// The offsets count from the start of the row. The 21 entries take 42 bytes, so the fixed part of
// a row ends at byte 136.
constexpr std::size_t kStrings = 94;  // 21 u16 string offsets in a track row
// Index into those offsets, as is kPath: entry 14 sits at 94 + 28 = 122 in the row, entry 20 at
// 134.
constexpr int kAnalyzePath = 14;
constexpr int kPath = 20;

// Little-endian reads over bytes owned by the caller, which must outlive this view. Only has()
// checks bounds; the readers do not, so each call needs a range established beforehand.
class Bytes {
  public:
    explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool has(std::size_t at, std::size_t n) const {
        // Written as a subtraction because at + n could wrap round for a large offset and then
        // pass.
        return at <= bytes_.size() && n <= bytes_.size() - at;
    }
    std::uint8_t u8(std::size_t at) const { return bytes_[at]; }
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }
    std::uint32_t u32(std::size_t at) const {
        return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// Appends one code point, so U+00E9 becomes C3 A9. Surrogates are not checked here; string_at
// replaces lone ones before calling.
void put_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One string at `at`, which must end before `end`: the short ASCII form, or the long UTF-16LE
// one (a lone surrogate reads as U+FFFD).
std::optional<std::string> string_at(const Bytes& b, std::size_t at, std::size_t end) {
    if (at >= end) return std::nullopt;
    const std::uint8_t head = b.u8(at);
    std::string out;
    if (head & 1) {
        // The head counts itself in the length: 0x0B gives 5 - 1 = 4 characters, and 3 gives the
        // empty string. A head of 1 wraps round to a huge number, which the next line rejects.
        const std::size_t n = (head >> 1) - 1u;
        if (n > end - at - 1) return std::nullopt;
        for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(b.u8(at + 1 + i));
        return out;
    }
    if (head != 0x90 || end - at < 4) return std::nullopt;
    // The length includes the 4 bytes in front of the text, so 10 means 3 units.
    const std::size_t length = b.u16(at + 1);
    if (length < 4 || length % 2 != 0 || length > end - at) return std::nullopt;
    const std::size_t units = (length - 4) / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = b.u16(at + 4 + 2 * i);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const std::uint32_t low = b.u16(at + 6 + 2 * i);
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
                // unit after a lone high surrogate is not consumed and is read by itself in the
                // next round.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        put_utf8(out, c);
    }
    return out;
}

}  // namespace

std::optional<std::vector<StickRow>> read_track_rows(std::span<const std::uint8_t> image) {
    const Bytes b(image);
    if (!b.has(0, kPage) || b.u32(4) != kPage) return std::nullopt;
    // A partial page at the end is not counted, so any page number below this has all its 4096
    // bytes in the image.
    const std::size_t pages = image.size() / kPage;
    const std::uint32_t tables = b.u32(8);
    std::optional<std::size_t> first, empty;
    // The table count comes from the image, so the bounds check also ends the loop when the count
    // is too large. The index is widened first to keep the multiplication from wrapping at 32
    // bits.
    for (std::uint32_t t = 0; t < tables && b.has(28 + 16 * std::size_t{t}, 16); ++t) {
        const std::size_t at = 28 + 16 * std::size_t{t};
        if (b.u32(at) == 0) {
            empty = b.u32(at + 4);
            first = b.u32(at + 8);
            break;
        }
    }
    // Both values are set together, so `empty` holds one whenever `first` does.
    if (!first || *first == 0 || *first >= pages) return std::nullopt;
    std::vector<StickRow> rows;
    std::unordered_set<std::size_t> seen;
    std::size_t page = b.u32(*first * kPage + 12);
    while (page != *empty) {
        // Remembering visited pages makes a looping chain fail, so the walk ends after at most
        // `pages` steps.
        if (page == 0 || page >= pages || !seen.insert(page).second) return std::nullopt;
        const std::size_t base = page * kPage;
        if (b.u32(base + 4) != page || b.u32(base + 8) != 0) return std::nullopt;
        const std::size_t count = b.u16(base + 24) & 0x1FFF;
        const std::size_t heap = b.u16(base + 30);
        const std::size_t groups = (count + 15) / 16;
        // Each group of up to 16 rows takes 36 bytes at the page's end: 16 offsets of 2 bytes and
        // 4 more. 17 rows need 2 groups, or 72 bytes. Passing this keeps the index reads below
        // inside the page and apart from the rows.
        if (kRowData + heap + groups * 36 > kPage) return std::nullopt;
        const std::size_t heap_end = base + kRowData + heap;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t q = k >> 4, p = k & 15;
            // Groups run backwards from the page's end. Row 17 has q = 1 and p = 1, so its
            // presence word is at 4056 and its offset at 4052.
            const std::uint16_t present = b.u16(base + 4092 - 36 * q);
            if (!(present >> p & 1)) continue;
            const std::size_t row = base + kRowData + b.u16(base + 4090 - 36 * q - 2 * p);
            // The whole fixed part must lie in the row area before any field is read.
            if (row + kStrings + 42 > heap_end) return std::nullopt;
            auto path = string_at(b, row + b.u16(row + kStrings + 2 * kPath), heap_end);
            auto analyze = string_at(b, row + b.u16(row + kStrings + 2 * kAnalyzePath), heap_end);
            if (!path || !analyze) return std::nullopt;
            rows.push_back({b.u32(row + kTrackId), std::move(*path), std::move(*analyze)});
        }
        page = b.u32(base + 12);
    }
    return rows;
}

}  // namespace lumbra_export::usb
