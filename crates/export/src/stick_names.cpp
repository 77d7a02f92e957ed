/*
 * Turns track names into names that fit the stick and maps a stick path to its numbered analysis
 * folder. Both halves walk UTF-8 one code point at a time, so a multi-byte character is never cut.
 * Nothing here touches the disk or keeps state, so equal input gives equal names and folder
 * numbers. Two paths may share a number, and the caller in usb.cpp then steps on to another
 * folder.
 */
#include "stick_names.hpp"

#include <cstdio>

#include "lumbra_common/text.hpp"
#include "lumbra_export/usb.hpp"

namespace lumbra_export::usb {
namespace {

// The length of the UTF-8 sequence starting with `lead` (valid input assumed).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// The lead byte gives its low bits and each following byte six more: C3 A9 becomes 3 << 6 | 0x29 =
// 0xE9. The caller must make sure that `length` bytes exist from `at`.
std::uint32_t decode(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
        case 1:
            return byte(0);
        case 2:
            return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
        case 3:
            return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
        default:
            return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
                   (byte(3) & 0x3Fu);
    }
}

bool replaced(std::uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

// The limit counts characters, not bytes, and applies before trimming, so the result can be
// shorter. "AC/DC. " gives "AC_DC", and ".." loses both stops and gives "_".
std::string clean_name(std::string_view name, std::size_t limit) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t at = 0; at < name.size() && count < limit; ++count) {
        const std::size_t length =
            std::min(sequence_length(static_cast<unsigned char>(name[at])), name.size() - at);
        if (replaced(decode(name, at, length))) {
            out += '_';
        } else {
            out.append(name.substr(at, length));
        }
        at += length;
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    // The core that trimming keeps starts with a character that is not white space, so its first
    // occurrence starts right after the leading white space.
    const std::string core = lumbra_common::trim_unicode(out);
    // Without this return, find("") would yield 0 and hand back the white space left in `out`.
    if (core.empty()) return "_";
    return out.substr(out.find(core));
}

// Both views point into `name`, which must outlive them. The extension keeps its dot, so stem and
// extension joined restore the name.
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string extension(std::string_view name) {
    std::string ext(split_name(name).second);
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::optional<std::uint16_t> file_type(std::string_view ext) {
    if (ext == "mp3") return 1;
    if (ext == "m4a" || ext == "aac") return 4;
    if (ext == "flac") return 5;
    if (ext == "wav") return 11;
    if (ext == "aif" || ext == "aiff") return 12;
    return std::nullopt;
}

std::uint32_t anlz_hash(std::string_view stick_path) {
    const std::string text = lumbra_common::lossy_utf8(stick_path);
    std::uint32_t h = 0;
    // The 32-bit wrap-around is part of the result; a wider type would give other folders.
    const auto mix = [&](std::uint32_t unit) { h = h * 888492061u + unit * 37814u; };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
        const std::uint32_t c = decode(text, at, length);
        at += length;
        // Characters above U+FFFF are mixed as two UTF-16 surrogates: U+1F600 goes in as 0xD83D,
        // then 0xDE00.
        if (c >= 0x10000) {
            mix(0xD800u + ((c - 0x10000u) >> 10));
            mix(0xDC00u + ((c - 0x10000u) & 0x3FFu));
        } else {
            mix(c);
        }
    }
    return h % kAnlzFolders;
}

std::string anlz_folder(std::uint32_t h) {
    static constexpr int kBits[7] = {0, 2, 6, 7, 9, 13, 16};
    unsigned p = 0;
    // Gathers seven scattered bits of `h` into the P number: h = 5 has bits 0 and 2 set, giving
    // P003/00000005.
    for (int i = 0; i < 7; ++i) p |= ((h >> kBits[i]) & 1u) << i;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "/PIONEER/USBANLZ/P%03X/%08X", p, h);
    return buffer;
}

std::string anlz_dir(std::string_view stick_path) {
    return anlz_folder(anlz_hash(stick_path));
}

}  // namespace lumbra_export::usb
