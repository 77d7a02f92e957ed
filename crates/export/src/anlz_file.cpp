// The analysis file around its sections.
//
// File header:
//   OFFSET  SIZE  VALUE
//   0       4     "PMAI"
//   4       u32   28, the header's length
//   8       u32   the file's length
//   12      u32   1
//   16      u32   0x00010000
//   20      u32   0x00010000
//   24      u32   0
//
// PPTH, header length 16:
//   12      u32   body length in bytes
//   16      ...   the path in UTF-16BE code units, then 0x0000

#include <string>

#include "anlz_parts.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_export::anlz {
namespace {

constexpr std::uint32_t kFileHeader = 28;

// Code units of text known to be valid UTF-8.
void append_utf16be(std::string_view valid, Bytes& out) {
    auto unit = [&out](std::uint32_t u) { put_u16(out, static_cast<std::uint16_t>(u)); };
    for (std::size_t i = 0; i < valid.size();) {
        const auto b0 = static_cast<unsigned char>(valid[i]);
        const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        std::uint32_t cp = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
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

void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void put_u32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
}

void put_u16_at(Bytes& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

void begin_file(Bytes& out) {
    put_tag(out, "PMAI");
    put_u32(out, kFileHeader);
    put_u32(out, 0);  // the file's length, once it is known
    put_u32(out, 1);
    put_u32(out, 0x00010000);
    put_u32(out, 0x00010000);
    put_u32(out, 0);
}

void finish_file(Bytes& out) {
    const auto total = static_cast<std::uint32_t>(out.size());
    put_u16_at(out, 8, static_cast<std::uint16_t>(total >> 16));
    put_u16_at(out, 10, static_cast<std::uint16_t>(total & 0xFFFF));
}

void path_section(Bytes& out, std::string_view path) {
    const std::string valid = lumbra_common::lossy_utf8(path);
    Bytes units;
    units.reserve(2 * valid.size() + 2);
    append_utf16be(valid, units);
    put_u16(units, 0);
    Bytes payload;
    put_u32(payload, static_cast<std::uint32_t>(units.size()));
    anlz_section(out, "PPTH", payload,
                 [&units](Bytes& o) { o.insert(o.end(), units.begin(), units.end()); });
}

}  // namespace lumbra_export::anlz
