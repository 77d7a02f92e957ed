// DeviceSQL strings.
//
// Short form, ASCII of at most 126 bytes:
//   OFFSET  SIZE  VALUE
//   0       u8    length × 2 + 3 (odd: the short form)
//   1       len   the ASCII bytes
// Long form, anything else:
//   OFFSET  SIZE  VALUE
//   0       u8    0x90
//   1       u16   2 × n + 4, the whole encoding's size, n = UTF-16 code units
//   3       u8    0x00
//   4       2 × n the code units, UTF-16LE

#include <algorithm>

#include "devsql.hpp"
#include "lumbra_common/text.hpp"
#include "lumbra_export/pdb.hpp"

namespace lumbra_export::pdb {
namespace {

constexpr std::size_t kShortMax = 126;
constexpr std::uint8_t kLongKind = 0x90;

// Code points of text that is known to be valid UTF-8.
void append_utf16le(std::string_view valid, std::vector<std::uint8_t>& out) {
    auto unit = [&out](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t i = 0; i < valid.size();) {
        const auto b0 = static_cast<unsigned char>(valid[i]);
        std::uint32_t cp;
        std::size_t len;
        if (b0 < 0x80) {
            cp = b0, len = 1;
        } else if (b0 < 0xE0) {
            cp = b0 & 0x1F, len = 2;
        } else if (b0 < 0xF0) {
            cp = b0 & 0x0F, len = 3;
        } else {
            cp = b0 & 0x07, len = 4;
        }
        for (std::size_t k = 1; k < len; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        }
        i += len;
        if (cp < 0x10000) {
            unit(cp);
        } else {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        }
    }
}

}  // namespace

std::size_t append_devsql(std::string_view text, std::vector<std::uint8_t>& row, bool align) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && text.size() <= kShortMax) {
        const std::size_t at = row.size();
        row.push_back(static_cast<std::uint8_t>(text.size() * 2 + 3));
        row.insert(row.end(), text.begin(), text.end());
        return at;
    }
    if (align) {
        while (row.size() % 4 != 0) row.push_back(0);
    }
    const std::size_t at = row.size();
    row.insert(row.end(), {kLongKind, 0, 0, 0});
    if (ascii) {
        append_utf16le(text, row);
    } else {
        append_utf16le(lumbra_common::lossy_utf8(text), row);
    }
    // A size past 65535 wraps here, but such a string never fits a page and the row is refused.
    const auto size = static_cast<std::uint16_t>(row.size() - at);
    row[at + 1] = static_cast<std::uint8_t>(size & 0xFF);
    row[at + 2] = static_cast<std::uint8_t>(size >> 8);
    return at;
}

std::vector<std::uint8_t> devsql(std::string_view text) {
    std::vector<std::uint8_t> out;
    append_devsql(text, out, false);
    return out;
}

}  // namespace lumbra_export::pdb
