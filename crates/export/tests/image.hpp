#pragma once
// Little-endian reads from a file image, for tests.

#include <cstdint>
#include <vector>

namespace lumbra_export::pdb::test {

using Image = std::vector<std::uint8_t>;
constexpr std::size_t kPage = 4096;

inline std::uint32_t u32(const Image& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
           static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}
inline std::uint32_t u16(const Image& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8;
}

// Header table entry of table `type`: {type, empty page, first page, last page}.
inline std::uint32_t table_field(const Image& b, std::uint32_t type, int field) {
    return u32(b, 28 + 16 * type + 4 * field);
}

}  // namespace lumbra_export::pdb::test
