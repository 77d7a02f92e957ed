#pragma once
// Lists of 32-bit floats stored as blobs: consecutive IEEE 754 values, little-endian, with no
// header or count.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace lumbra_library::blob {

inline std::vector<std::uint8_t> from_floats(std::span<const float> values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(values[i]);
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return bytes;
}

// Decodes the first 4 * (size / 4) bytes into `out`; one to three trailing bytes are ignored.
inline void to_floats(std::span<const std::uint8_t> bytes, float* out) {
    const std::size_t count = bytes.size() / 4;
    if constexpr (std::endian::native == std::endian::little) {
        if (count) std::memcpy(out, bytes.data(), count * 4);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t bits = 0;
            for (int b = 0; b < 4; ++b) bits |= std::uint32_t{bytes[i * 4 + b]} << (8 * b);
            out[i] = std::bit_cast<float>(bits);
        }
    }
}

inline std::vector<float> to_floats(std::span<const std::uint8_t> bytes) {
    std::vector<float> values(bytes.size() / 4);
    to_floats(bytes, values.data());
    return values;
}

}  // namespace lumbra_library::blob
